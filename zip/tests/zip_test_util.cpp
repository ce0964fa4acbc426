/*
 * Reads the records of a ZIP archive back from a byte string, runs real ZIP readers over an
 * archive file, and makes repeatable text to compress. Parse works from the back: the end record
 * gives the place of the central directory, each central header gives the place of its local
 * header, and the member's data follows that. Its numeric fields are read through the two
 * little-endian helpers, which throw at the end of the bytes. The reader check instead collects
 * complaints as text, so a test can show them together.
 */
#include "zip/tests/zip_test_util.h"

#include <random>
#include <stdexcept>

#include "tests/support/test_env.h"

namespace ziptest {

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into the other half.
// Bytes 34 12 give 0x1234.
uint16_t Le16(const std::string& s, size_t at) {
    if (at + 2 > s.size()) throw std::runtime_error("record beyond the end");
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

// The low half comes first: bytes 50 4B 05 06 give 0x4B50 and 0x0605, together 0x06054B50.
uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(Le16(s, at)) | uint32_t(Le16(s, at + 2)) << 16;
}

Archive Parse(const std::string& bytes) {
    Archive a;
    a.size = bytes.size();
    if (bytes.size() < 22) throw std::runtime_error("shorter than an end record");
    // An end record without a comment is 22 bytes, and it is looked for only at this place. An
    // archive with no members is just this record, so end is 0.
    const size_t end = bytes.size() - 22;
    if (Le32(bytes, end) != 0x06054B50) throw std::runtime_error("no end record at the end");
    a.count = Le16(bytes, end + 10);
    if (Le16(bytes, end + 8) != a.count) throw std::runtime_error("count fields differ");
    a.dirSize = Le32(bytes, end + 12);
    a.dirOffset = Le32(bytes, end + 16);
    // The sum is taken in size_t so that it cannot wrap at 32 bits. Zip64 end records would stand
    // between the directory and the end record, so an archive that has them stops here.
    if (size_t(a.dirOffset) + a.dirSize != end)
        throw std::runtime_error("central directory does not end at the end record");
    size_t p = a.dirOffset;
    for (int i = 0; i < a.count; ++i) {
        if (Le32(bytes, p) != 0x02014B50) throw std::runtime_error("bad central header");
        Member m;
        m.madeBy = Le16(bytes, p + 4);
        m.needed = Le16(bytes, p + 6);
        m.flags = Le16(bytes, p + 8);
        m.method = Le16(bytes, p + 10);
        m.time = Le16(bytes, p + 12);
        m.date = Le16(bytes, p + 14);
        m.crc = Le32(bytes, p + 16);
        m.packed = Le32(bytes, p + 20);
        m.unpacked = Le32(bytes, p + 24);
        const uint16_t n = Le16(bytes, p + 28), x = Le16(bytes, p + 30), c = Le16(bytes, p + 32);
        m.externalAttr = Le32(bytes, p + 38);
        m.offset = Le32(bytes, p + 42);
        m.name = bytes.substr(p + 46, n);
        m.extra = bytes.substr(p + 46 + n, x);
        p += 46 + n + x + c;
        m.realPacked = m.packed;
        m.realUnpacked = m.unpacked;
        m.realOffset = m.offset;
        // Extra fields are blocks of a 2-byte id, a 2-byte length and the data, so a block with
        // one 8-byte value moves e by 12.
        for (size_t e = 0; e + 4 <= m.extra.size();) {
            const uint16_t id = Le16(m.extra, e), len = Le16(m.extra, e + 2);
            if (id == 0x0001) {
                size_t v = e + 4;
                auto next = [&] {
                    const uint64_t value =
                        uint64_t(Le32(m.extra, v)) | uint64_t(Le32(m.extra, v + 4)) << 32;
                    v += 8;
                    return value;
                };
                // Only values whose 32-bit field is all ones are present, in this fixed order, so
                // the calls must not be swapped. If only the offset is 0xFFFFFFFF, the first 8
                // bytes are the offset.
                if (m.unpacked == 0xFFFFFFFFu) m.realUnpacked = next();
                if (m.packed == 0xFFFFFFFFu) m.realPacked = next();
                if (m.offset == 0xFFFFFFFFu) m.realOffset = next();
            }
            e += 4 + len;
        }
        const size_t l = m.realOffset;
        if (Le32(bytes, l) != 0x04034B50) throw std::runtime_error("bad local header");
        m.localNeeded = Le16(bytes, l + 4);
        m.localFlags = Le16(bytes, l + 6);
        m.localMethod = Le16(bytes, l + 8);
        m.localCrc = Le32(bytes, l + 14);
        m.localPacked = Le32(bytes, l + 18);
        m.localUnpacked = Le32(bytes, l + 22);
        const uint16_t ln = Le16(bytes, l + 26);
        m.localExtraLength = Le16(bytes, l + 28);
        m.localName = bytes.substr(l + 30, ln);
        // The local header has its own name and extra lengths, which may differ from the central
        // ones. With offset 0, a 5-byte name and no extra field, the data starts at 35.
        const size_t dataAt = l + 30 + ln + m.localExtraLength;
        // substr would quietly return fewer bytes, so a short member has to be caught first.
        if (dataAt + m.realPacked > bytes.size()) throw std::runtime_error("data beyond the end");
        m.data = bytes.substr(dataAt, m.realPacked);
        a.members.push_back(std::move(m));
    }
    // The headers walked must fill the directory exactly; a count smaller than the number of
    // headers present is caught here.
    if (p != end) throw std::runtime_error("central directory size mismatch");
    return a;
}

namespace {

// The arguments are the archive, the codec, then name and source in turn. sys.exit with a text
// prints it to stderr and ends with status 1, which is how a mismatch reaches the caller.
const char kPythonCheck[] = R"PY(
import sys, zipfile
path = sys.argv[1]
codec = sys.argv[2]
pairs = sys.argv[3:]
expected = dict(zip(pairs[0::2], pairs[1::2]))
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("testzip: bad member %r" % bad)
    seen = {}
    for info in z.infolist():
        name = info.filename
        if not info.flag_bits & 0x800:
            # zipfile reads names without bit 11 as cp437; ours are CP857.
            name = name.encode('cp437').decode(codec)
        seen[name] = info
    if sorted(seen) != sorted(expected):
        sys.exit("members %r, expected %r" % (sorted(seen), sorted(expected)))
    for name, src in expected.items():
        data = z.read(seen[name])
        if src == "":
            if data:
                sys.exit("folder %r has data" % name)
            continue
        with open(src, 'rb') as f:
            if f.read() != data:
                sys.exit("content of %r differs from %s" % (name, src))
print("ok")
)PY";

}  // namespace

std::string CheckWithReaders(const std::string& archivePath,
                             const std::map<std::string, std::string>& sources,
                             const std::string& nameCodec) {
    std::string problems;
    auto unzip = dbvtest::Run({"/usr/bin/unzip", "-t", archivePath});
    // unzip warns (status 1) about an archive without members.
    const bool emptyWarning =
        unzip.status == 1 && unzip.out.find("zipfile is empty") != std::string::npos;
    // The warning is forgiven only when no members were expected; an archive that came out empty
    // by mistake is still reported.
    if (unzip.status != 0 && !(emptyWarning && sources.empty()))
        problems += "unzip -t: " + unzip.out + unzip.err + "\n";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kPythonCheck, archivePath, nameCodec};
    for (const auto& [name, src] : sources) {
        argv.push_back(name);
        argv.push_back(src);
    }
    auto py = dbvtest::Run(argv);
    if (py.status != 0) problems += "zipfile: " + py.out + py.err + "\n";
    auto sevenZip = dbvtest::Run({"/usr/bin/7zz", "t", archivePath});
    if (sevenZip.status != 0 || sevenZip.out.find("Everything is Ok") == std::string::npos)
        problems += "7zz t: " + sevenZip.out + sevenZip.err + "\n";
    return problems;
}

std::string SqlLikeText(size_t size, unsigned seed) {
    static const char* const kWords[] = {
        "INSERT", "INTO",       "`musteri`", "VALUES", "NULL",   "'Ahmet'", "'İstanbul'", "'Çağrı'",
        "3.14",   "2024-05-01", "'şeker'",   "'ğüöı'", "SELECT", "0",       "-17"};
    // The standard fixes the numbers mt19937 gives for a seed, and plain remainders keep the text
    // the same across standard libraries, which its distributions would not promise.
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 64);
    while (out.size() < size) {
        out += "INSERT INTO `t` VALUES (";
        // Gives 3 to 8 fields; about one in three is a number from 0 to 99999.
        const int fields = 3 + rng() % 6;
        for (int f = 0; f < fields; ++f) {
            if (f) out += ',';
            if (rng() % 3 == 0)
                out += std::to_string(rng() % 100000);
            else
                out += kWords[rng() % std::size(kWords)];
        }
        out += ");\r\n";
    }
    // The last row usually runs over, so it is cut to the exact size, even inside a word or a
    // UTF-8 character: size 10 gives "INSERT INT".
    out.resize(size);
    return out;
}

}  // namespace ziptest
