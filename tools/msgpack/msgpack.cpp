// Build-time packer of the module's message texts: reads the plain message
// files (one per language block), packs each text into the block record
// format the module's unpacker reads, and writes a C++ source with the blocks
// and the four character tables. Not linked into the module.
//
// Message file lines: "NUMBER[/aN][/w] TEXT" (attribute N 0..3, /w stores the
// text as UTF-16LE); '#' lines and blank lines are skipped; in TEXT, \r \n \t
// and \\ stand for CR, LF, tab and one backslash.
//
// Usage: msgpack OUT.cpp OUT.h NUMBERS.txt NAME=FILE[,FILE]...
//   every number of NUMBERS.txt must stand in every block, or the build fails.
//
// With MSGPACK_NO_MAIN the packer is a header-only library for tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace msgpack {

// The four 32-byte tables. Table 3's last two bytes are never reached: there
// symbols 38 and 39 are the literal escapes.
inline const unsigned char *Table(int n) {
  static const unsigned char kTables[4][32] = {
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p',
       'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', ' ', '.', ',', '\'', ':', '%'},
      {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
       'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '<', '>', '(', ')', '-', '='},
      {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '\r', '\n', '!', '"', '#', '&',
       '*', '+', '/', ';', '?', '@', '[', ']', '_', '{', '}', '|', '~', '\t', '$', 0},
      {0xC3, 0xC2, 0xA9, 0xA8, 0xAA, 0xA0, 0xA2, 0xA7, 0xB4, 0xAE, 0xB9, 0xBB, 0xAB, 0xAF, 0x89, 0xB1,
       0xA1, 0xAD, 0xB3, 0xBA, 0xBC, 0xBF, 0x91, 0x88, 0x80, 0x87, 0x9A, 0x93, 0x8D, '`', 0, 0},
  };
  return kTables[n];
}

constexpr int kTable3Usable = 30;
constexpr int kEscapeOne = 38;
constexpr int kEscapeRun = 39;
constexpr int kMaxRecords = 185;  // the module's index holds 186 offsets

// Index of the byte in table t, -1 when absent.
inline int FindInTable(int t, unsigned char b) {
  const unsigned char *p = Table(t);
  int n = t == 3 ? kTable3Usable : 32;
  for (int i = 0; i < n; ++i)
    if (p[i] == b) return i;
  return -1;
}

class Packer {
 public:
  std::vector<unsigned char> Pack(const std::string &bytes) {
    m_out.clear();
    m_group.clear();
    int locked = 0;
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      int idx = FindInTable(locked, b);
      if (idx >= 0) {
        Sym(8 + idx);
        ++i;
        continue;
      }
      int t = -1;
      for (int k = 0; k < 4 && t < 0; ++k)
        if (k != locked && FindInTable(k, b) >= 0) t = k;
      if (t >= 0) {
        bool nextToo = i + 1 < bytes.size() &&
                       FindInTable(t, static_cast<unsigned char>(bytes[i + 1])) >= 0 &&
                       FindInTable(locked, static_cast<unsigned char>(bytes[i + 1])) < 0;
        if (nextToo) {
          Sym(4 + t);
          locked = t;
        } else {
          Sym(t);
        }
        Sym(8 + FindInTable(t, b));
        ++i;
        continue;
      }
      // A run of bytes no table holds: copied literally behind an escape.
      size_t run = 0;
      while (i + run < bytes.size() && run < 255 && !bInAnyTable(static_cast<unsigned char>(bytes[i + run])))
        ++run;
      if (locked != 3) Sym(3);
      Sym(run == 1 ? kEscapeOne : kEscapeRun);
      if (!m_group.empty()) {  // the escape ends its group; the rest is ignored
        while (m_group.size() < 3) m_group.push_back(0);
        Flush();
      }
      if (run != 1) m_out.push_back(static_cast<unsigned char>(run));
      for (size_t k = 0; k < run; ++k) m_out.push_back(static_cast<unsigned char>(bytes[i + k]));
      i += run;
    }
    if (m_group.size() == 1) {
      m_out.push_back(static_cast<unsigned char>(m_group[0] + 1));
      m_group.clear();
    } else if (!m_group.empty()) {
      while (m_group.size() < 3) m_group.push_back(0);  // a pending shift at the end emits nothing
      Flush();
    }
    return m_out;
  }

  // Packs raw symbols as given (tests build bad packed texts with it).
  static void AppendGroup(std::vector<unsigned char> &out, int s0, int s1, int s2) {
    int f = s0 * 1600 + s1 * 40 + s2;
    int d = (f + 256) / 255, e = (f + 256) % 255;
    if (e == 0) {
      --d;
      e = 255;
    }
    out.push_back(static_cast<unsigned char>(d));
    out.push_back(static_cast<unsigned char>(e));
  }

 private:
  static bool bInAnyTable(unsigned char b) {
    for (int k = 0; k < 4; ++k)
      if (FindInTable(k, b) >= 0) return true;
    return false;
  }
  void Sym(int s) {
    m_group.push_back(s);
    if (m_group.size() == 3) Flush();
  }
  void Flush() {
    AppendGroup(m_out, m_group[0], m_group[1], m_group[2]);
    m_group.clear();
  }
  std::vector<unsigned char> m_out;
  std::vector<int> m_group;
};

// The generator's own decoder, to prove every packed text before it is written.
inline bool bUnpack(const std::vector<unsigned char> &p, std::string &out) {
  out.clear();
  int locked = 0, pending = -1;
  size_t i = 0;
  auto apply = [&](int s, bool &escaped) -> bool {
    if (s < 0 || s > 39) return false;
    if (s < 4) {
      pending = s;
      return true;
    }
    if (s < 8) {
      locked = s - 4;
      pending = -1;
      return true;
    }
    int t = pending >= 0 ? pending : locked;
    pending = -1;
    if (t == 3 && (s == kEscapeOne || s == kEscapeRun)) {
      size_t n = 1;
      if (s == kEscapeRun) {
        if (i >= p.size()) return false;
        n = p[i++];
      }
      if (i + n > p.size()) return false;
      out.append(reinterpret_cast<const char *>(&p[i]), n);
      i += n;
      escaped = true;
      return true;
    }
    out.push_back(static_cast<char>(Table(t)[s - 8]));
    return true;
  };
  while (i < p.size()) {
    if (p.size() - i == 1) {
      bool esc = false;
      int s = p[i++] - 1;
      if (!apply(s, esc)) return false;
      break;
    }
    int d = p[i], e = p[i + 1];
    if (!d || !e) return false;
    i += 2;
    int f = d * 255 + e - 256;
    int sy[3] = {f / 1600, (f % 1600) / 40, f % 40};
    for (int k = 0; k < 3; ++k) {
      bool esc = false;
      if (!apply(sy[k], esc)) return false;
      if (esc) break;
    }
  }
  return true;
}

struct Message {
  int nNumber = 0;
  int nAttribute = 0;
  bool bWide = false;
  std::string text;  // UTF-8
};

inline std::string Unescape(const std::string &s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      r += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      r += s[i];
    }
  }
  return r;
}

// UTF-8 to UTF-16LE bytes.
inline std::string Utf8ToUtf16Le(const std::string &s) {
  std::string r;
  auto put = [&](unsigned u) {
    r.push_back(static_cast<char>(u & 0xFF));
    r.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp;
    int n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else { cp = c & 0x07; n = 4; }
    if (i + n > s.size()) throw std::runtime_error("bad UTF-8");
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return r;
}

// One record: length, number, flags, packed length, packed text.
inline void AppendRecord(std::vector<unsigned char> &block, int nNumber, int nFlags,
                         const std::vector<unsigned char> &packed) {
  size_t len = 7 + packed.size();
  if (len > 0xFFFF || packed.size() > 0xFFFF || nNumber < 0 || nNumber > 0xFFFF)
    throw std::runtime_error("record too large");
  block.push_back(static_cast<unsigned char>(len & 0xFF));
  block.push_back(static_cast<unsigned char>(len >> 8));
  block.push_back(static_cast<unsigned char>(nNumber & 0xFF));
  block.push_back(static_cast<unsigned char>(nNumber >> 8));
  block.push_back(static_cast<unsigned char>(nFlags));
  block.push_back(static_cast<unsigned char>(packed.size() & 0xFF));
  block.push_back(static_cast<unsigned char>(packed.size() >> 8));
  block.insert(block.end(), packed.begin(), packed.end());
}

// A whole block: the leading non-message record, the messages sorted by
// number, the closing length 0.
inline std::vector<unsigned char> BuildBlock(const std::string &name, std::vector<Message> messages) {
  std::sort(messages.begin(), messages.end(),
            [](const Message &a, const Message &b) { return a.nNumber < b.nNumber; });
  for (size_t i = 1; i < messages.size(); ++i)
    if (messages[i].nNumber == messages[i - 1].nNumber)
      throw std::runtime_error(name + ": message " + std::to_string(messages[i].nNumber) + " twice");
  if (messages.size() + 1 > static_cast<size_t>(kMaxRecords))
    throw std::runtime_error(name + ": " + std::to_string(messages.size() + 1) +
                             " records outgrow the block index of " + std::to_string(kMaxRecords));
  std::vector<unsigned char> block;
  Packer packer;
  AppendRecord(block, 0, 0, packer.Pack("rurir messages " + name));
  for (const Message &m : messages) {
    std::string bytes = m.bWide ? Utf8ToUtf16Le(m.text) : m.text;
    std::vector<unsigned char> packed = packer.Pack(bytes);
    std::string check;
    if (!bUnpack(packed, check) || check != bytes)
      throw std::runtime_error(name + ": message " + std::to_string(m.nNumber) + " does not round-trip");
    AppendRecord(block, m.nNumber, (m.nAttribute & 3) | (m.bWide ? 0x40 : 0), packed);
  }
  block.push_back(0);
  block.push_back(0);
  return block;
}

inline std::vector<Message> ReadMessages(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Message> r;
  std::string line;
  int nLine = 0;
  while (std::getline(in, line)) {
    ++nLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    std::string head = line.substr(0, sp);
    Message m;
    m.text = sp == std::string::npos ? std::string() : Unescape(line.substr(sp + 1));
    std::stringstream hs(head);
    std::string part;
    bool first = true;
    while (std::getline(hs, part, '/')) {
      try {
        if (first) m.nNumber = std::stoi(part);
        else if (part == "w") m.bWide = true;
        else if (part.size() == 2 && part[0] == 'a' && part[1] >= '0' && part[1] <= '3') m.nAttribute = part[1] - '0';
        else throw std::runtime_error("option");
      } catch (const std::exception &) {
        throw std::runtime_error(path + ":" + std::to_string(nLine) + ": bad line head '" + head + "'");
      }
      first = false;
    }
    if (m.nNumber <= 0 || m.nNumber > 0xFFFF)
      throw std::runtime_error(path + ":" + std::to_string(nLine) + ": bad message number");
    if (m.text.empty()) throw std::runtime_error(path + ":" + std::to_string(nLine) + ": empty text");
    r.push_back(m);
  }
  return r;
}

}  // namespace msgpack

#ifndef MSGPACK_NO_MAIN
namespace {

void WriteBytes(std::ostream &out, const std::vector<unsigned char> &b) {
  for (size_t i = 0; i < b.size(); ++i) {
    out << static_cast<int>(b[i]) << ',';
    if (i % 24 == 23) out << "\n    ";
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: msgpack OUT.cpp OUT.h NUMBERS.txt NAME=FILE...\n");
    return 2;
  }
  try {
    std::set<int> required;
    {
      std::ifstream in(argv[3]);
      if (!in) throw std::runtime_error(std::string("cannot read ") + argv[3]);
      std::string tok;
      while (in >> tok) {
        if (tok[0] == '#') {
          std::getline(in, tok);
          continue;
        }
        required.insert(std::stoi(tok));
      }
    }
    std::vector<std::pair<std::string, std::vector<unsigned char>>> blocks;
    bool bFailed = false;
    for (int a = 4; a < argc; ++a) {
      std::string arg = argv[a];
      size_t eq = arg.find('=');
      if (eq == std::string::npos) throw std::runtime_error("bad block argument " + arg);
      std::string name = arg.substr(0, eq);
      std::vector<msgpack::Message> messages;
      std::stringstream files(arg.substr(eq + 1));
      std::string file;
      while (std::getline(files, file, ','))
        for (auto &m : msgpack::ReadMessages(file)) messages.push_back(m);
      std::set<int> have;
      for (const auto &m : messages) have.insert(m.nNumber);
      for (int n : required)
        if (!have.count(n)) {
          std::fprintf(stderr, "msgpack: block %s lacks message %d\n", name.c_str(), n);
          bFailed = true;
        }
      for (int n : have)
        if (!required.count(n)) {
          std::fprintf(stderr, "msgpack: block %s has message %d that is not in %s\n", name.c_str(), n, argv[3]);
          bFailed = true;
        }
      blocks.emplace_back(name, msgpack::BuildBlock(name, messages));
    }
    if (bFailed) return 1;
    std::ofstream h(argv[2]);
    h << "// Generated by tools/msgpack from foundation/messages: do not edit.\n"
         "#pragma once\n#include <cstddef>\n\nnamespace rurir::msgdata {\n"
         "extern const unsigned char kCharTables[4][32];\n";
    for (auto &b : blocks)
      h << "extern const unsigned char kBlock_" << b.first << "[];\nconstexpr size_t kBlockSize_" << b.first
        << " = " << b.second.size() << ";\n";
    h << "}  // namespace rurir::msgdata\n";
    std::ofstream c(argv[1]);
    c << "// Generated by tools/msgpack from foundation/messages: do not edit.\n"
         "#include \"rurir_messages.h\"\n\nnamespace rurir::msgdata {\n"
         "const unsigned char kCharTables[4][32] = {\n";
    for (int t = 0; t < 4; ++t) {
      c << "    {";
      for (int i = 0; i < 32; ++i) c << static_cast<int>(msgpack::Table(t)[i]) << ',';
      c << "},\n";
    }
    c << "};\n";
    for (auto &b : blocks) {
      c << "alignas(2) const unsigned char kBlock_" << b.first << "[] = {\n    ";
      WriteBytes(c, b.second);
      c << "\n};\n";
    }
    c << "}  // namespace rurir::msgdata\n";
    if (!h || !c) throw std::runtime_error("cannot write the outputs");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "msgpack: %s\n", e.what());
    return 1;
  }
  return 0;
}
#endif
