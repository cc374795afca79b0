// The foundation's block compressor: a variable-width LZW code (9 to 16 bits)
// or the bytes stored as they are when packing does not pay. Internal: never
// handed to the host; blocks it reads may come from files, so nothing in a
// block is trusted.
#pragma once
#include <cstdint>
#include <mutex>

namespace rurir {

// Block format (little-endian): kind 0: byte 0 kind, bytes 1-4 length n, the
// n bytes from byte 5. Kinds 2 and 4: bytes 1-4 payload length, 5-8 unpacked
// length, 9-10 zero, the codes from byte 11.
class CLZWCodec {
 public:
  enum : int { kKindStored = 0, kKindPacked2 = 2, kKindPacked = 4 };
  static constexpr int kStoredHeaderSize = 5;
  static constexpr int kPackedHeaderSize = 11;
  static constexpr int kMinPackedInput = 20;

  // What the last nCompress did, for tests and tuning.
  struct CompressStats {
    int nAdaptiveResets = 0;   // code 0 written because the ratio fell
    int nProbeResets = 0;      // code 0 written because no hash slot was free
    int nProbeResetsWidened = 0;  // of those, written one bit wider (next code at the limit)
    int nMaxWidth = 0;         // widest code written
    int nDictionaryFills = 0;  // times the last free code was taken
    bool bStored = false;
  };

  CLZWCodec();
  CLZWCodec(const CLZWCodec &) = delete;
  CLZWCodec &operator=(const CLZWCodec &) = delete;
  virtual ~CLZWCodec();

  // Header + payload from the block's header (5 or 11 readable bytes): n + 5
  // for kind 0, payload + 11 for kinds 2 and 4, -1 for another kind or a size
  // beyond the int range.
  virtual int nGetBlockSize(const uint8_t *pBlock) const;
  // n for kind 0, the unpacked length for kinds 2 and 4, -1 otherwise.
  virtual int nGetOriginalSize(const uint8_t *pBlock) const;
  // Input length + 7: the output room nCompress may need (-1 beyond int).
  virtual int nGetMaxPackedSize(int nInput) const;
  // Packs nIn bytes into pOut (room for at least nIn + 5 bytes; nIn + 7 is
  // always enough). A packed block stays below nIn + 3 bytes, end code
  // included; otherwise the bytes are stored. Answers the block size, or -1
  // for a refused input (negative, too large for the header and the result,
  // or too little room).
  virtual int nCompress(const uint8_t *pIn, int nIn, uint8_t *pOut, int nOutCapacity);
  // Unpacks a block of nBlockSize readable bytes. Answers the unpacked length;
  // 0 for a kind it does not read or an output too small for the whole; -1 for
  // a corrupt or cut block (nothing beyond the block is read, nothing beyond
  // the unpacked length written).
  virtual int nDecompress(const uint8_t *pBlock, int nBlockSize, uint8_t *pOut, int nOutCapacity);
  // Writes the header of the current output (kind, payload length; kinds 2
  // and 4 take the current input length as the unpacked length). Outside
  // nCompress there is no current output: nothing is written.
  virtual void WriteHeader(int nKind, int nPayload);

  CompressStats GetLastCompressStats() const { return m_stats; }

 private:
  struct Entry {
    uint16_t nPrefix;
    uint8_t nByte;
  };
  static constexpr int kHashSlots = 0x40000 / 2;
  static constexpr int kResetCode = 0;
  static constexpr int kEndCode = 257;
  static constexpr int kFirstCode = 258;
  static constexpr int kCodeLimit = 65536;
  static constexpr int kMaxWidth = 16;
  static constexpr int kProbes = 10;

  bool _ResetDictionary(bool bPacking);
  bool _bReserveEntries(int nCode);
  int _nFindCode(int nPrefix, int nByte) const;
  // False when the output overflowed (packing is then abandoned).
  bool _AddCode(int nPrefix, int nByte);
  int _nMatchLongest(int nPos, int *pnLength) const;
  bool _bWriteCode(int nCode);
  bool _bFlushBits();
  int _nStore();
  int _nDecompressPacked(const uint8_t *pBlock, int64_t nBound, uint8_t *pOut, int nUnpacked);

  const uint8_t *m_pIn = nullptr;
  int m_nInLength = 0;
  uint8_t *m_pOut = nullptr;
  int m_nOutCapacity = 0;
  std::mutex m_lock;
  int m_nWidth = 9;
  int m_nLimit = 512;
  uint16_t m_aHash[kHashSlots];
  int m_nNextCode = kFirstCode;
  double m_dInBytes = 0;
  double m_dOutBytes = 0;
  double m_dBestRatio = 0;
  uint32_t m_nBitBuffer = 0;
  int m_nBitCount = 0;
  int m_nOutPos = 0;
  Entry *m_pEntries = nullptr;
  int m_nEntryCount = 0;
  int m_nEntryCapacity = 0;
  int m_nStopAt = 0;  // output position at which packing is abandoned
  bool m_bOverflow = false;
  CompressStats m_stats;
};

// The module's single codec, built when the module loads.
extern CLZWCodec gclLZWCodec;

}  // namespace rurir
