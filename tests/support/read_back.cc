/*
 * Reads a ZIP archive back through separate implementations and reports where they fail or
 * disagree. ReadBack can start with libzip, which decompresses every entry and keeps its stored
 * bytes, then runs a Python script whose text output supplies each entry's name and digest; the
 * two readings are joined by position, so both must list entries in the same order.
 * ReadersComplaints instead judges an archive by the exit statuses of command-line tools. The
 * remaining functions order or extract entries and names for comparison. Failures come back as an
 * empty optional with a reason in why, or as non-empty complaint text.
 */
#include "read_back.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>

#include "run_program.h"

namespace qv::test {
namespace {

// Prints the comment ("c" and its hex), then each entry ("n" and its raw name in hex, and its
// digest), after every entry's data were read to their end and their CRC checked.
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
    print('c' + z.comment.hex())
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

// testzip returns the name of the first entry that fails its check, or None. Given a string,
// sys.exit prints it to stderr and exits with status 1, so a bad entry shows up both in the status
// and in the error text.
constexpr char kTester[] = R"(
import sys, zipfile
bad = zipfile.ZipFile(sys.argv[1]).testzip()
sys.exit('testzip: bad entry ' + bad if bad else 0)
)";

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 is negative and its shift would index before
    // kDigits. As unsigned, it gives 14 and 9, hence "e9".
    auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

// Inverse of Hex. An odd length is refused, since the last byte would lack a digit; empty input
// gives an empty string, not nullopt.
std::optional<std::string> Unhex(const std::string& hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    size_t used = 0;
    const int byte = std::stoi(hex.substr(i, 2), &used, 16);
    // stoi stops quietly at the first character that is no hex digit: "4g" parses as 4 with used
    // at 1, so the count is what rejects it.
    if (used != 2) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

struct ZipCloser {
  // Discarding frees the archive without writing anything back, and unlike zip_close it cannot
  // fail and leave the handle open.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Reads one entry to its end, stored data kept when keep is set; false with why when it fails.
bool ReadEntryData(zip_t* archive, zip_uint64_t index, zip_flags_t flags, std::string* keep,
                   std::string& why) {
  // Being local, the handle is closed before the caller's archive is discarded, on each return
  // path.
  ZipFile file(zip_fopen_index(archive, index, flags));
  if (file == nullptr) {
    why = "libzip cannot open entry " + std::to_string(index) + ": " + zip_strerror(archive);
    return false;
  }
  std::string buffer(1 << 16, '\0');
  zip_int64_t n = 0;
  while ((n = zip_fread(file.get(), buffer.data(), buffer.size())) > 0) {
    if (keep != nullptr) {
      keep->append(buffer, 0, static_cast<size_t>(n));
    }
  }
  // zip_fread returns 0 at the end and a negative value on error. A wrong CRC is only noticed once
  // the data have run out, which is why the loop goes on to the end even when nothing is kept.
  if (n < 0) {
    why =
        "libzip cannot read entry " + std::to_string(index) + ": " + zip_file_strerror(file.get());
    return false;
  }
  return true;
}

std::optional<ReadArchive> ReadWithLibzip(const std::string& path, std::string& why) {
  int error = 0;
  // On failure there is no archive to ask for a message, so the code left in error is turned into
  // text through a temporary zip_error_t.
  ZipArchive archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (archive == nullptr) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    // The message belongs to reason, so it is copied into why before zip_error_fini releases it.
    why = std::string("libzip cannot open it: ") + zip_error_strerror(&reason);
    zip_error_fini(&reason);
    return std::nullopt;
  }
  ReadArchive read;
  int comment_length = 0;
  // Raw, so the bytes are not converted to another encoding and can be compared with Python's. The
  // length comes separately, which keeps a comment containing zero bytes whole.
  const char* comment = zip_get_archive_comment(archive.get(), &comment_length, ZIP_FL_ENC_RAW);
  if (comment != nullptr) {
    read.comment.assign(comment, static_cast<size_t>(comment_length));
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0) {
      why = "libzip cannot stat entry " + std::to_string(i) + ": " + zip_strerror(archive.get());
      return std::nullopt;
    }
    ReadEntry& entry = read.entries.emplace_back();
    entry.name = st.name;
    entry.crc = st.crc;
    entry.compressed_size = st.comp_size;
    entry.size = st.size;
    entry.method = st.comp_method;
    // Decompressed, so that the CRC is checked; then as stored.
    if (!ReadEntryData(archive.get(), index, 0, nullptr, why) ||
        !ReadEntryData(archive.get(), index, ZIP_FL_COMPRESSED, &entry.raw, why)) {
      return std::nullopt;
    }
  }
  return read;
}

// The order of names outranks the order of directories: with {"7zz", "7z"}, a 7zz in
// /usr/local/bin is chosen before a 7z in /usr/bin. PATH is not consulted, and an empty result
// means none was found.
std::string ProgramPath(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
      std::string path = dir + name;
      if (access(path.c_str(), X_OK) == 0) {
        return path;
      }
    }
  }
  return {};
}

}  // namespace

std::optional<ReadArchive> ReadBack(const std::string& path, std::string& why, Readers readers) {
  const bool with_libzip = readers == Readers::kLibzipAndZipfile;
  // Without libzip the result starts empty, and the Python output below fills in the comment,
  // names and digests; sizes, CRC, method and raw data are then not read.
  std::optional<ReadArchive> read = with_libzip ? ReadWithLibzip(path, why) : ReadArchive{};
  if (!read) {
    return std::nullopt;
  }
  ProgramResult python = RunProgram({"python3", "-c", kReader, path});
  if (python.status != 0) {
    why = "zipfile: " + python.err;
    return std::nullopt;
  }
  std::istringstream lines(python.out);
  std::string comment;
  // The first line is "c" plus hex: for "c6869\n" the newline is at 5, so four characters from
  // index 1 are taken and decode to "hi". An empty comment prints just "c".
  if (!with_libzip && python.out.starts_with('c')) {
    read->comment = Unhex(python.out.substr(1, python.out.find('\n') - 1)).value_or("");
  }
  // With libzip this compares two independent readings; without it, the comment just decoded is
  // encoded again and checked against its own source.
  if (!(lines >> comment) || comment.front() != 'c' || comment.substr(1) != Hex(read->comment)) {
    why = "zipfile reads the comment as " + comment + ", libzip as c" + Hex(read->comment);
    return std::nullopt;
  }
  // The name as stored: libzip gives the one a Unicode Path extra field carries instead.
  size_t at = 0;
  std::string name;
  std::string digest;
  // Splitting on whitespace works for names with spaces or newlines because they arrive as hex.
  // The "n" prefix keeps the token non-empty even for an empty name.
  while (lines >> name >> digest) {
    std::optional<std::string> raw = name.front() == 'n' ? Unhex(name.substr(1)) : std::nullopt;
    if (!with_libzip) {
      // Appending first means the size test below can only trip when libzip has fixed the number
      // of entries; here only an undecodable name fails.
      read->entries.emplace_back();
    }
    if (at == read->entries.size() || !raw) {
      why = "zipfile reads more entries than libzip, or no name: " + python.out;
      return std::nullopt;
    }
    read->entries[at].name = *raw;
    read->entries[at++].digest = digest;
  }
  // The loop catches surplus entries; this catches Python listing fewer than libzip.
  if (at != read->entries.size()) {
    why = "zipfile reads " + std::to_string(at) + " entries, libzip " +
          std::to_string(read->entries.size());
    return std::nullopt;
  }
  return read;
}

// Returns an empty string when each tool that ran exited with 0. unzip and python3 are required,
// while 7-Zip and bsdtar are skipped if not installed. bsdtar only lists the archive, the others
// test its data.
std::string ReadersComplaints(const std::string& path) {
  std::string complaints;
  auto test = [&](const std::vector<std::string>& argv) {
    ProgramResult result = RunProgram(argv);
    if (result.status != 0) {
      complaints += argv[0] + ": " + result.out + result.err;
    }
  };
  test({"unzip", "-tqq", path});
  test({"python3", "-c", kTester, path});
  if (std::string seven = ProgramPath({"7zz", "7z"}); !seven.empty()) {
    test({seven, "t", "-bd", path});
  }
  if (std::string bsdtar = ProgramPath({"bsdtar"}); !bsdtar.empty()) {
    test({bsdtar, "-tf", path});
  }
  return complaints;
}

std::vector<ReadEntry> Sorted(std::vector<ReadEntry> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Sorts names by where they first occur in entries. Names that are absent get position
// entries.size(), so they go last, in their given order thanks to the stable sort. With entries a,
// b, a, the names x, b, a become a, b, x.
std::vector<std::string> InArchiveOrder(std::vector<std::string> names,
                                        const std::vector<ReadEntry>& entries) {
  // Positions looked up once: chunks of tens of thousands of entries are compared too.
  std::map<std::string_view, size_t> positions;
  // Counting down lets the lowest index be written last. The test precedes the decrement, so three
  // entries visit 2, 1, 0 and an empty list visits none, without wrapping. The keys are views into
  // entries, which must stay unchanged while the map is used.
  for (size_t i = entries.size(); i-- > 0;) {
    positions[entries[i].name] = i;  // the first of equal names wins
  }
  auto position = [&positions, &entries](const std::string& name) {
    auto found = positions.find(name);
    return found == positions.end() ? entries.size() : found->second;
  };
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return position(a) < position(b);
  });
  return names;
}

// Keeps archive order and repeated names.
std::vector<std::string> NamesOf(const std::vector<ReadEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const ReadEntry& entry : entries) {
    names.push_back(entry.name);
  }
  return names;
}

}  // namespace qv::test
