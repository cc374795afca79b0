// LZW block codec: packing with a hashed dictionary and adaptive resets, and
// an unpacker that bounds every read by the block and every write by the
// unpacked length. Not a stream format: one block in, one block out.
#include "foundation/LzwCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Memory.h"

namespace rurir {

// Packs one buffer into one self-contained block, or stores it as it is when packing would not
// save room, and unpacks such blocks. Packing finds the longest string already in the dictionary,
// writes its code, then adds that string plus the next input byte as a new entry; unpacking
// rebuilds the same entries from the codes, one entry behind. Both sides must therefore widen and
// reset at the same codes, or the remaining bits are misread. Dictionary, bit buffer and current
// output are members of the codec, so packing and unpacking take turns under its lock.
CLZWCodec gclLZWCodec;

namespace {

// Assembled byte by byte, so the address needs no alignment; the casts keep a high top byte from
// shifting into the sign of an int.
uint32_t Load32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Store32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// A first probe falls on an odd slot and the later ones on even slots, all below kHashSlots.
// Prefix 66 with byte 66 starts at 33924 | 1 = 33925, then tries (33925 + 1 + 1019) * 2 = 69890.
inline int nFirstSlot(int nPrefix, int nByte) { return ((nByte * 512 + nPrefix * 2) & 0x1FFFF) | 1; }
inline int nNextSlot(int nSlot, int nFailed) { return ((nSlot + nFailed + 1019) % 65536) * 2; }

}  // namespace

CLZWCodec::CLZWCodec() { std::memset(m_aHash, 0, sizeof m_aHash); }

CLZWCodec::~CLZWCodec() { platform::MemFree(m_pEntries); }

int CLZWCodec::nGetBlockSize(const uint8_t *pBlock) const {
  if (!pBlock) return -1;
  // Summed in 64 bits: a length field near the top of its range plus the header would overflow an
  // int before the check below.
  int64_t nSize;
  switch (pBlock[0]) {
    case kKindStored: nSize = int64_t(Load32(pBlock + 1)) + kStoredHeaderSize; break;
    case kKindPacked2:
    case kKindPacked: nSize = int64_t(Load32(pBlock + 1)) + kPackedHeaderSize; break;
    default: return -1;
  }
  return nSize > INT_MAX ? -1 : int(nSize);
}

int CLZWCodec::nGetOriginalSize(const uint8_t *pBlock) const {
  if (!pBlock) return -1;
  uint32_t n;
  switch (pBlock[0]) {
    case kKindStored: n = Load32(pBlock + 1); break;
    case kKindPacked2:
    case kKindPacked: n = Load32(pBlock + 5); break;
    default: return -1;
  }
  return n > uint32_t(INT_MAX) ? -1 : int(n);
}

int CLZWCodec::nGetMaxPackedSize(int nInput) const {
  if (nInput < 0 || nInput > INT_MAX - 7) return -1;
  return nInput + 7;
}

void CLZWCodec::WriteHeader(int nKind, int nPayload) {
  if (!m_pOut) return;  // only inside nCompress
  m_pOut[0] = uint8_t(nKind);
  Store32(m_pOut + 1, uint32_t(nPayload));
  if (nKind != kKindStored) {
    Store32(m_pOut + 5, uint32_t(m_nInLength));
    m_pOut[9] = 0;
    m_pOut[10] = 0;
  }
}

// Makes index nCode usable by doubling from 512: code 512 grows the table to 1024. When memory
// runs out the old table and its capacity stay as they were, so the codec remains usable.
bool CLZWCodec::_bReserveEntries(int nCode) {
  if (nCode < m_nEntryCapacity) return true;
  int nNew = m_nEntryCapacity ? m_nEntryCapacity : 512;
  while (nNew <= nCode) nNew *= 2;
  void *p = platform::MemRealloc(m_pEntries, size_t(nNew) * sizeof(Entry));
  if (!p) return false;
  m_pEntries = static_cast<Entry *>(p);
  m_nEntryCapacity = nNew;
  return true;
}

bool CLZWCodec::_ResetDictionary(bool bPacking) {
  if (!_bReserveEntries(kFirstCode)) return false;
  // Code b + 1 stands for the single byte b, because 0 is the reset code; 'A' (65) is code 66.
  for (int b = 0; b < 256; ++b) m_pEntries[b + 1] = Entry{0, uint8_t(b)};
  m_pEntries[0] = Entry{0, 0};
  m_pEntries[kEndCode] = Entry{0, 0};
  m_nEntryCount = kFirstCode;
  // The unpacker looks entries up by code and skips this clearing. Old entries from kFirstCode up
  // may stay: no slot leads to them any more, and the unpacker refuses codes above m_nNextCode.
  if (bPacking) std::memset(m_aHash, 0, sizeof m_aHash);
  m_nWidth = 9;
  m_nLimit = 512;
  m_nNextCode = kFirstCode;
  m_dBestRatio = 0;
  return true;
}

int CLZWCodec::_nFindCode(int nPrefix, int nByte) const {
  int nSlot = nFirstSlot(nPrefix, nByte);
  for (int k = 0; k < kProbes; ++k) {
    const int nCode = m_aHash[nSlot];
    // 0 marks a free slot, as the reset code is never entered. Stopping here is right because
    // _AddCode takes the first free slot of the same probe path and single entries are not
    // removed.
    if (nCode == 0) return 0;
    const Entry &e = m_pEntries[nCode];
    if (e.nPrefix == nPrefix && e.nByte == nByte) return nCode;
    nSlot = nNextSlot(nSlot, k + 1);
  }
  return 0;
}

// Appends the code above the bits still waiting, lowest bits first, and sends out whole bytes. At
// most 7 bits wait between calls, so 7 + 16 = 23 bits fit the buffer. False also means that the
// output has reached m_nStopAt.
bool CLZWCodec::_bWriteCode(int nCode) {
  m_nBitBuffer |= uint32_t(nCode) << m_nBitCount;
  m_nBitCount += m_nWidth;
  if (m_nWidth > m_stats.nMaxWidth) m_stats.nMaxWidth = m_nWidth;
  while (m_nBitCount >= 8) {
    if (m_nOutPos >= m_nOutCapacity) {
      m_bOverflow = true;
      return false;
    }
    m_pOut[m_nOutPos++] = uint8_t(m_nBitBuffer);
    m_nBitBuffer >>= 8;
    m_nBitCount -= 8;
  }
  return m_nOutPos < m_nStopAt;
}

// Sends the last incomplete byte with zeros in its upper bits.
bool CLZWCodec::_bFlushBits() {
  if (m_nBitCount > 0) {
    if (m_nOutPos >= m_nOutCapacity) return false;
    m_pOut[m_nOutPos++] = uint8_t(m_nBitBuffer);
  }
  m_nBitBuffer = 0;
  m_nBitCount = 0;
  return true;
}

bool CLZWCodec::_AddCode(int nPrefix, int nByte) {
  if (m_nNextCode >= kCodeLimit) {
    // The dictionary is full: reset when the ratio has fallen far enough
    // below the best seen since the last reset.
    const double r = m_dInBytes > 0 ? 1.0 - m_dOutBytes / m_dInBytes : 0.0;
    // With a best ratio of 0.9 the margin is 0.2 and a reset comes below 0.7; with 0.6 the margin
    // is 0.4 and it comes below 0.2. The ratios cover the whole block so far, not just the part
    // since the last reset.
    if (r > m_dBestRatio) m_dBestRatio = r;
    const double dMargin = 1.0 - m_dBestRatio > 0.2 ? 1.0 - m_dBestRatio : 0.2;
    if (m_dBestRatio - r > dMargin) {
      ++m_stats.nAdaptiveResets;
      if (!_bWriteCode(kResetCode)) return false;
      return _ResetDictionary(true);
    }
    return true;
  }
  int nSlot = nFirstSlot(nPrefix, nByte);
  for (int k = 0; k < kProbes; ++k) {
    if (m_aHash[nSlot] == 0) {
      if (!_bReserveEntries(m_nNextCode)) return false;
      m_pEntries[m_nNextCode] = Entry{uint16_t(nPrefix), uint8_t(nByte)};
      m_aHash[nSlot] = uint16_t(m_nNextCode);
      m_nEntryCount = ++m_nNextCode;
      if (m_nNextCode == kCodeLimit) ++m_stats.nDictionaryFills;
      // The packer is one entry ahead of the unpacker, so it widens one entry later: taking code
      // 512 makes the next code 513 and the width 10, while the unpacker stands at 512 after
      // reading the same code.
      if (m_nNextCode > m_nLimit && m_nWidth < kMaxWidth) {
        m_nLimit *= 2;
        ++m_nWidth;
      }
      return true;
    }
    nSlot = nNextSlot(nSlot, k + 1);
  }
  // No free slot: the unpacker has reached this next code too and widens one
  // entry early, so the reset code goes out at its width.
  if (m_nWidth < kMaxWidth && m_nNextCode == m_nLimit) {
    ++m_nWidth;
    ++m_stats.nProbeResetsWidened;
  }
  ++m_stats.nProbeResets;
  if (!_bWriteCode(kResetCode)) return false;
  return _ResetDictionary(true);
}

// Starts from the code of the single byte and follows entries as long as the string plus the next
// byte is known. The answer covers at least one byte, so packing advances on every round.
int CLZWCodec::_nMatchLongest(int nPos, int *pnLength) const {
  int nCode = m_pIn[nPos] + 1;
  int nLength = 1;
  while (nPos + nLength < m_nInLength) {
    const int nFound = _nFindCode(nCode, m_pIn[nPos + nLength]);
    if (nFound == 0) break;
    nCode = nFound;
    ++nLength;
  }
  *pnLength = nLength;
  return nCode;
}

// Writes over whatever packing has left in the output. The input must not overlap the output,
// since it is read again here after packed bytes may have been written.
int CLZWCodec::_nStore() {
  m_stats.bStored = true;
  WriteHeader(kKindStored, m_nInLength);
  if (m_nInLength > 0) std::memcpy(m_pOut + kStoredHeaderSize, m_pIn, size_t(m_nInLength));
  return m_nInLength + kStoredHeaderSize;
}

int CLZWCodec::nCompress(const uint8_t *pIn, int nIn, uint8_t *pOut, int nOutCapacity) {
  if (nIn < 0 || nIn > INT_MAX - 7 || (nIn > 0 && !pIn) || !pOut) return -1;
  if (nOutCapacity < nIn + kStoredHeaderSize) return -1;
  std::lock_guard<std::mutex> guard(m_lock);
  m_pIn = pIn;
  m_nInLength = nIn;
  m_pOut = pOut;
  m_nOutCapacity = nOutCapacity;
  m_stats = CompressStats{};
  int nResult;
  // Short input is stored without touching the dictionary; a dictionary that cannot be allocated
  // also leads to storing, not to an error.
  if (nIn < kMinPackedInput || !_ResetDictionary(true)) {
    nResult = _nStore();
  } else {
    m_nOutPos = kPackedHeaderSize;
    // 100 input bytes are packed only if the block stays at 102 bytes or less; stored they take
    // 105.
    m_nStopAt = nIn + 3;
    m_nBitBuffer = 0;
    m_nBitCount = 0;
    m_bOverflow = false;
    m_dInBytes = 0;
    m_dOutBytes = 0;
    bool bOk = true;
    int nPos = 0;
    while (bOk && nPos < nIn) {
      int nLength;
      const int nCode = _nMatchLongest(nPos, &nLength);
      bOk = _bWriteCode(nCode);
      nPos += nLength;
      m_dInBytes = nPos;
      m_dOutBytes = m_nOutPos - kPackedHeaderSize;
      // Behind the last byte there is no next one, so a fixed 15 fills the entry. No later match
      // uses it, but the width still moves on before the end code.
      if (bOk) bOk = _AddCode(nCode, nPos < nIn ? m_pIn[nPos] : 15) && m_nOutPos < m_nStopAt;
    }
    if (bOk) {
      // The end code and the last bits count too: a block reaching the mark
      // is stored.
      _bWriteCode(kEndCode);
      bOk = !m_bOverflow && _bFlushBits() && m_nOutPos < m_nStopAt;
    }
    if (bOk) {
      // The header comes last because the payload length is known only now; packing began behind
      // the room left for it.
      WriteHeader(kKindPacked, m_nOutPos - kPackedHeaderSize);
      nResult = m_nOutPos;
    } else {
      nResult = _nStore();
    }
  }
  // Ends the current output, so that a later WriteHeader call from outside writes nothing.
  m_pIn = nullptr;
  m_pOut = nullptr;
  return nResult;
}

int CLZWCodec::nDecompress(const uint8_t *pBlock, int nBlockSize, uint8_t *pOut, int nOutCapacity) {
  if (!pBlock || nBlockSize < 1) return -1;
  const int nKind = pBlock[0];
  if (nKind == kKindStored) {
    if (nBlockSize < kStoredHeaderSize) return -1;
    const uint32_t n = Load32(pBlock + 1);
    if (int64_t(n) + kStoredHeaderSize > nBlockSize) return -1;
    if (!pOut || int64_t(n) > nOutCapacity) return 0;
    if (n > 0) std::memcpy(pOut, pBlock + kStoredHeaderSize, n);
    return int(n);
  }
  // Kind 2 ends here too: its sizes can be asked for, but its codes are not unpacked.
  if (nKind != kKindPacked) return 0;
  if (nBlockSize < kPackedHeaderSize) return -1;
  // A payload length beyond the block is cut to the block. Unpacking then fails only if the codes
  // run out before the unpacked length is reached.
  const int64_t nBound = std::min<int64_t>(nBlockSize, int64_t(Load32(pBlock + 1)) + kPackedHeaderSize);
  const uint32_t nUnpacked = Load32(pBlock + 5);
  if (nUnpacked > uint32_t(INT_MAX)) return -1;
  if (!pOut || int64_t(nUnpacked) > nOutCapacity) return 0;
  std::lock_guard<std::mutex> guard(m_lock);
  return _nDecompressPacked(pBlock, nBound, pOut, int(nUnpacked));
}

int CLZWCodec::_nDecompressPacked(const uint8_t *pBlock, int64_t nBound, uint8_t *pOut,
                                  int nUnpacked) {
  if (!_ResetDictionary(false)) return -1;
  int64_t nInPos = kPackedHeaderSize;
  uint32_t nBits = 0;
  int nBitCount = 0;
  // Code 257 stands for the end of the input too (a partial code is padding).
  auto nReadCode = [&]() -> int {
    // Mirrors _bWriteCode: bytes enter above the bits left over, and the code is taken from the
    // low end.
    while (nBitCount < m_nWidth && nInPos < nBound) {
      nBits |= uint32_t(pBlock[nInPos++]) << nBitCount;
      nBitCount += 8;
    }
    if (nBitCount < m_nWidth) return kEndCode;
    const int nCode = int(nBits & ((1u << m_nWidth) - 1));
    nBits >>= m_nWidth;
    nBitCount -= m_nWidth;
    return nCode;
  };
  // Length of a dictionary string (prefix codes always lie below their entry).
  auto nStringLength = [&](int nCode) {
    int n = 1;
    while (nCode > 256) {
      nCode = m_pEntries[nCode].nPrefix;
      ++n;
    }
    return n;
  };
  // Writes the string of nCode at nOut (nLength bytes); answers its first byte.
  auto nWriteString = [&](int nCode, int nAt, int nLength) {
    // The chain runs from the last byte to the first, so the string is filled in backwards.
    for (int i = nAt + nLength - 1; i > nAt; --i) {
      pOut[i] = m_pEntries[nCode].nByte;
      nCode = m_pEntries[nCode].nPrefix;
    }
    pOut[nAt] = m_pEntries[nCode].nByte;
    return int(pOut[nAt]);
  };

  int nOut = 0;
  int nPrevious = -1;  // none: the next code is a first code
  int nPreviousAt = 0, nPreviousLength = 0;
  while (nOut < nUnpacked) {
    const int nCode = nReadCode();
    if (nCode == kEndCode) return -1;  // early end or input exhausted
    // After the start or a reset only a single-byte code can come. It adds no entry, which is what
    // keeps the unpacker one entry behind the packer.
    if (nPrevious < 0) {
      if (nCode < 1 || nCode > 256) return -1;
      pOut[nOut] = uint8_t(nCode - 1);
      nPrevious = nCode;
      nPreviousAt = nOut;
      nPreviousLength = 1;
      ++nOut;
      continue;
    }
    if (nCode == kResetCode) {
      if (!_ResetDictionary(false)) return -1;
      nPrevious = -1;
      continue;
    }
    if (nCode > m_nNextCode) return -1;
    int nLength, nFirst;
    // Packing "aaa" writes 98, enters "aa" as 258 and uses 258 at once. The unpacker meets 258
    // while its own next code is 258, and builds "aa" from the previous "a" plus its first byte.
    if (nCode == m_nNextCode) {
      // The string being defined: the previous string and its first byte.
      if (m_nNextCode >= kCodeLimit) return -1;
      nLength = nPreviousLength + 1;
      if (nLength > nUnpacked - nOut) return -1;
      std::memmove(pOut + nOut, pOut + nPreviousAt, size_t(nPreviousLength));
      nFirst = pOut[nOut];
      pOut[nOut + nPreviousLength] = uint8_t(nFirst);
    } else {
      nLength = nStringLength(nCode);
      if (nLength > nUnpacked - nOut) return -1;
      nFirst = nWriteString(nCode, nOut, nLength);
    }
    if (m_nNextCode < kCodeLimit) {
      if (!_bReserveEntries(m_nNextCode)) return -1;
      // The entry the packer made after the previous code: that string plus the first byte of this
      // one. Its prefix is an older code, so nStringLength comes to an end.
      m_pEntries[m_nNextCode] = Entry{uint16_t(nPrevious), uint8_t(nFirst)};
      m_nEntryCount = ++m_nNextCode;
      if (m_nNextCode == m_nLimit && m_nWidth < kMaxWidth) {
        m_nLimit *= 2;
        ++m_nWidth;
      }
    }
    nPrevious = nCode;
    nPreviousAt = nOut;
    nPreviousLength = nLength;
    nOut += nLength;
  }
  return nOut;
}

}  // namespace rurir
