/*
 * Turns decoded frames into text and CSV lines, and raw reads into capture records that
 * CaptureParser can turn back into bytes. The writing and parsing halves must stay in step:
 * CaptureHeader's format text is read by ParseLineDescription, and CaptureRecord's lines by
 * ParseLine. The formatting functions keep no state and leave the writing to their caller. The
 * parser remembers the line format and the time of the last record, so one parser must be given
 * the lines of one capture in order.
 */
#include "Output.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace monitor {
namespace {

std::string Ms(Micros us) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(us) / 1000.0);
    return buf;
}

std::string Flags(const Decoded& d) {
    std::string s;
    if (d.frame.errorBytes > 0)
        s += "  [" + std::to_string(d.frame.errorBytes) + " parity/framing error" + (d.frame.errorBytes > 1 ? "s" : "") + "]";
    if (d.frame.cut) s += "  [cut at 256 bytes]";
    if (d.frame.continued) s += "  [rest of a frame cut at 256 bytes]";
    if (d.frame.pauseInside) s += "  [pause of " + Ms(d.frame.longestPause) + " inside]";
    return s;
}

// Doubles inner quotes, as CSV asks. The decoded text needs quoting because it may contain commas.
std::string CsvQuote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

const char* Direction(Kind k) {
    if (IsRequest(k)) return "to_station";
    if (IsAnswer(k)) return "from_station";
    return "";
}

}  // namespace

std::string FrameLine(const Decoded& d, bool colour) {
    char head[96];
    const double t = static_cast<double>(d.frame.first) / 1000.0;
    if (d.gap) {
        std::snprintf(head, sizeof head, "%11.3f ms  +%9.3f ms  %3zu B  ", t, static_cast<double>(*d.gap) / 1000.0,
                      d.frame.bytes.size());
    } else {
        // The blank field is 13 wide, as wide as the plus sign, the 9-character number and " ms"
        // of the other branch, so the columns stay aligned when there is no gap.
        std::snprintf(head, sizeof head, "%11.3f ms  %13s  %3zu B  ", t, "", d.frame.bytes.size());
    }
    std::string s = head;
    s += HexBytes(d.frame.bytes, 32);
    s += d.crcOk ? "  CRC ok   " : "  CRC BAD  ";
    s += d.Describe();
    if (d.turnaround) s += "  turnaround " + Ms(*d.turnaround);
    s += Flags(d);
    // Done last, so that the colour codes enclose the whole line and don't upset the padding.
    if (colour && d.Bad()) s = "\033[31m" + s + "\033[0m";
    return s;
}

std::string CsvHeader() {
    return "time_us,gap_us,direction,station,function,length,hex,crc_ok,errors,kind,decoded,turnaround_us\n";
}

// The fields must follow the order of CsvHeader. An absent value leaves its field empty but keeps
// its comma. Unlike the text line, the hex column holds the whole frame.
std::string CsvRow(const Decoded& d) {
    char buf[16];
    std::string s = std::to_string(d.frame.first) + ",";
    s += (d.gap ? std::to_string(*d.gap) : "") + ",";
    s += std::string(Direction(d.kind)) + ",";
    if (d.station) {
        std::snprintf(buf, sizeof buf, "0x%02X", *d.station);
        s += buf;
    }
    s += ",";
    if (d.function) {
        std::snprintf(buf, sizeof buf, "0x%02X", *d.function);
        s += buf;
    }
    s += "," + std::to_string(d.frame.bytes.size()) + ",";
    s += HexBytes(d.frame.bytes) + ",";
    s += std::string(d.crcOk ? "1" : "0") + ",";
    s += std::to_string(d.frame.errorBytes) + ",";
    s += std::string(KindName(d.kind)) + ",";
    s += CsvQuote(d.Describe() + Flags(d)) + ",";
    s += (d.turnaround ? std::to_string(*d.turnaround) : "") + "\n";
    return s;
}

std::string CaptureHeader(const serial::LineFormat& format) {
    return "# positioner-monitor capture 1\n# line " + format.Describe() + "\n";
}

// Bytes 01 and 03 read at 5000, the second with an error, give "5000 01 03!". With n == 0 only the
// time is written, which ParseLine reports as a quiet line.
std::string CaptureRecord(Micros at, const LineByte* bytes, std::size_t n) {
    std::string s = std::to_string(at);
    s.reserve(s.size() + n * 4 + 1);
    char buf[8];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, bytes[i].error ? " %02X!" : " %02X", bytes[i].value);
        s += buf;
    }
    s += "\n";
    return s;
}

std::optional<serial::LineFormat> ParseLineDescription(const std::string& text) {
    char data = 0, parity = 0, stop = 0, extra = 0;
    int baud = 0;
    // Exactly four fields must match. The fifth is there to catch trailing text: "19200 8N1 x"
    // yields 5 and is refused, as is "19200 8N", which yields 3.
    if (std::sscanf(text.c_str(), "%d %c%c%c %c", &baud, &data, &parity, &stop, &extra) != 4) return std::nullopt;
    if (baud < 50 || baud > 4000000 || data != '8' || (stop != '1' && stop != '2')) return std::nullopt;
    serial::LineFormat f;
    f.baud = baud;
    f.stopBits = stop - '0';
    switch (parity) {
        case 'N': f.parity = serial::Parity::None; break;
        case 'O': f.parity = serial::Parity::Odd; break;
        case 'E': f.parity = serial::Parity::Even; break;
        default: return std::nullopt;
    }
    return f;
}

// A refused line leaves *out as it was and last_ unchanged. Comment lines and blank lines succeed
// with no bytes and quietAt at -1, so the caller can tell them from a quiet record.
bool CaptureParser::ParseLine(const std::string& line, std::vector<LineByte>* out, Micros* quietAt,
                              std::string* error) {
    *quietAt = -1;
    if (line.empty()) return true;
    if (line[0] == '#') {
        const std::string key = "# line ";
        if (line.compare(0, key.size(), key) == 0) {
            const auto f = ParseLineDescription(line.substr(key.size()));
            if (!f) {
                *error = "line format \"" + line.substr(key.size()) + "\" is not like \"19200 8N1\"";
                return false;
            }
            format_ = f;
        }
        return true;
    }
    std::size_t i = 0;
    const std::size_t n = line.size();
    Micros at = 0;
    std::size_t digits = 0;
    // Stops at 18 digits so that the sum cannot overflow 64 bits. A 19th digit is left unread and
    // fails the check below, which wants a blank or the end of the line.
    while (i < n && std::isdigit(static_cast<unsigned char>(line[i])) && digits < 18) {
        at = at * 10 + (line[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || (i < n && line[i] != ' ')) {
        *error = "expected a time in microseconds, then bytes";
        return false;
    }
    // Equal times are accepted; only a step back is an error.
    if (at < last_) {
        *error = "time " + std::to_string(at) + " goes back (previous record " + std::to_string(last_) + ")";
        return false;
    }
    // *out may already hold bytes from the caller, so an error cuts it back to this length instead
    // of clearing it.
    const std::size_t before = out->size();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    while (i < n) {
        while (i < n && line[i] == ' ') ++i;
        if (i >= n) break;
        const int hi = hex(line[i]);
        const int lo = i + 1 < n ? hex(line[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            out->resize(before);
            *error = "byte \"" + line.substr(i, 3) + "\" is not two hex digits";
            return false;
        }
        i += 2;
        bool mark = false;
        if (i < n && line[i] == '!') {
            mark = true;
            ++i;
        }
        // Bytes must be separated by blanks: "0103" is refused at the second "0".
        if (i < n && line[i] != ' ') {
            out->resize(before);
            *error = "unexpected \"" + line.substr(i, 1) + "\" after a byte";
            return false;
        }
        out->push_back(LineByte{at, static_cast<std::uint8_t>(hi * 16 + lo), mark});
    }
    if (out->size() == before) *quietAt = at;
    last_ = at;
    return true;
}

}  // namespace monitor
