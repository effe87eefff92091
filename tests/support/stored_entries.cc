#include "stored_entries.h"

#include <sstream>

#include "run_program.h"

namespace qv::test {
namespace {

constexpr char kReader[] = R"(
import hashlib, struct, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as z, open(path, 'rb') as f:
    for i in z.infolist():
        raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        with z.open(i) as member:
            while member.read(1 << 20):
                pass
        f.seek(i.header_offset)
        header = f.read(30)
        n, m = struct.unpack('<HH', header[26:30])
        stored = header + f.read(n + m + i.compress_size)
        if i.flag_bits & 8:
            tail = f.read(24)
            for signed, w in ((True, 4), (False, 4), (True, 8), (False, 8)):
                o = 4 if signed else 0
                d = tail[:o + 4 + 2 * w]
                if len(d) < o + 4 + 2 * w or (signed and d[:4] != b'PK\x07\x08'):
                    continue
                crc = int.from_bytes(d[o:o + 4], 'little')
                csize = int.from_bytes(d[o + 4:o + 4 + w], 'little')
                if crc == i.CRC and csize == i.compress_size:
                    stored += d
                    break
        fields = repr((i.create_system, i.create_version, i.extract_version, i.flag_bits,
                       i.compress_type, i.date_time, i.CRC, i.compress_size, i.file_size,
                       i.volume, i.internal_attr, i.external_attr)).encode()
        digest = hashlib.sha256(fields + i.extra + b'|' + i.comment + b'|' + stored)
        print('n' + raw.hex(), digest.hexdigest())
)";

}  // namespace

std::optional<std::vector<StoredEntry>> StoredEntries(const std::string& path, std::string& why) {
  ProgramResult result = RunProgram({"python3", "-c", kReader, path});
  if (result.status != 0) {
    why = "zipfile: " + result.err;
    return std::nullopt;
  }
  std::vector<StoredEntry> entries;
  std::istringstream lines(result.out);
  std::string name;
  std::string digest;
  while (lines >> name >> digest) {
    entries.push_back({name.substr(1), digest});
  }
  return entries;
}

}  // namespace qv::test
