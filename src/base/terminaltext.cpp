/*
 * Escapes text for a terminal one UTF-8 sequence at a time. utf8Sequence decodes and validates
 * each sequence. Printable code points are copied unchanged and control code points get short
 * escapes. A byte that starts no valid sequence becomes \xNN, and decoding moves on by one byte.
 */
#include "base/terminaltext.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at `at` and its code point, or 0.
size_t utf8Sequence(std::string_view s, size_t at, char32_t& cp) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only code
    // points beyond U+10FFFF, so all of them return 0.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07, minimum = 0x10000;
    else return 0;
    if (at + length > s.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects overlong forms and UTF-16 surrogate halves. For example, E0 80 80 decodes to 0,
    // which is below the 0x800 minimum.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string terminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escaped[16];
    for (size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        const size_t length = utf8Sequence(text, at, cp);
        if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += escaped;
            ++at;
            continue;
        }
        if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F)) {
            out.append(text.substr(at, length));
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == 0x1B) {
            out += "\\e";
        } else if (cp < 0x80) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(cp));
            out += escaped;
        } else {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(cp));
            out += escaped;
        }
        at += length;
    }
    return out;
}
