/*
 * An embedded Python script, run as a child process, reads the archive and prints one line per
 * entry, which is parsed here into name and digest pairs. Names travel in hex, so blanks or line
 * breaks in them cannot upset the parsing.
 */
#include "stored_entries.h"

#include <sstream>

#include "run_program.h"

namespace qv::test {
namespace {

// central_extra returns where the next central record starts, so the loop must follow directory
// order. In a ZIP64 extra the offset comes after whichever sizes are present: with both, it is 16
// bytes into the data. A data descriptor may have a signature or not and 4 or 8 byte sizes, hence
// four layouts of 12 to 24 bytes; the first whose CRC and compressed size match is hashed.
constexpr char kReader[] = R"(
import hashlib, struct, sys, zipfile
path = sys.argv[1]

def central_extra(f, at):
    # The record's extra field, with the offset a ZIP64 extra gives zeroed: it is an offset.
    f.seek(at)
    record = f.read(46)
    csize, usize, n, m, k = struct.unpack('<IIHHH', record[20:34])
    extra = bytearray(f.read(n + m)[n:])
    offset = struct.unpack('<I', record[42:46])[0]
    p = 0
    while p + 4 <= len(extra):
        tag, size = struct.unpack('<HH', extra[p:p + 4])
        if tag == 1 and offset == 0xFFFFFFFF:
            q = p + 4 + 8 * (usize == 0xFFFFFFFF) + 8 * (csize == 0xFFFFFFFF)
            extra[q:q + 8] = bytes(len(extra[q:q + 8]))
        p += 4 + size
    return at + 46 + n + m + k, bytes(extra)

with zipfile.ZipFile(path) as z, open(path, 'rb') as f:
    at = z.start_dir
    for i in z.infolist():
        at, extra = central_extra(f, at)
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
        digest = hashlib.sha256(fields + extra + b'|' + i.comment + b'|' + stored)
        print('n' + raw.hex(), digest.hexdigest())
)";

}  // namespace

std::optional<std::vector<StoredEntry>> StoredEntries(const std::string& path, std::string& why) {
  ProgramResult result = RunProgram({"python3", "-c", kReader, path});
  // An exception in the script, such as a CRC mismatch, ends Python with a nonzero status and its
  // traceback in err; a python3 that cannot start gives -1.
  if (result.status != 0) {
    why = "zipfile: " + result.err;
    return std::nullopt;
  }
  std::vector<StoredEntry> entries;
  std::istringstream lines(result.out);
  std::string name;
  std::string digest;
  while (lines >> name >> digest) {
    // The script's leading "n" keeps an empty name readable as a word; "n41" becomes "41" and "n"
    // becomes "". An archive without entries gives an empty vector, not nullopt.
    entries.push_back({name.substr(1), digest});
  }
  return entries;
}

}  // namespace qv::test
