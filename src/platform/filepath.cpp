#include "platform/filepath.h"

#include <QDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace filepath {

namespace {

constexpr char16_t kKeptByteBase = 0xDC00;   // + the byte (0x80 ... 0xFF)

// Length of the valid UTF-8 sequence at `at`, or 0. Overlong forms, encoded
// surrogates and code points past U+10FFFF are not valid.
int validSequence(const QByteArray& b, qsizetype at, char32_t* codePoint) {
    const auto byte = [&](qsizetype i) { return uint8_t(b[i]); };
    const uint8_t lead = byte(at);
    int length = 0;
    char32_t cp = 0, minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > b.size()) return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *codePoint = cp;
    return length;
}

}  // namespace

QString fromBytes(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const uint8_t lead = uint8_t(bytes[at]);
        if (lead < 0x80) {
            out += QChar(lead);
            ++at;
            continue;
        }
        char32_t cp = 0;
        if (const int length = validSequence(bytes, at, &cp)) {
            out += QString::fromUcs4(&cp, 1);
            at += length;
        } else {
            out += QChar(char16_t(kKeptByteBase + lead));
            ++at;
        }
    }
    return out;
}

QByteArray toBytes(const QString& path) {
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path[i].unicode();
        if (u >= kKeptByteBase + 0x80 && u <= kKeptByteBase + 0xFF) {
            out += char(u - kKeptByteBase);
        } else if (QChar::isHighSurrogate(u) && i + 1 < path.size() && path[i + 1].isLowSurrogate()) {
            out += path.mid(i, 2).toUtf8();
            ++i;
        } else {
            out += QString(QChar(u)).toUtf8();   // a stray surrogate becomes U+FFFD, as Qt would write it
        }
    }
    return out;
}

QString displayName(const QString& path) {
    QString out = path;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // The second half of a surrogate pair (an emoji such as U+1F4F7 ends
        // in U+DCF7) is part of a character, not a kept byte.
        if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        const char16_t u = out[i].unicode();
        if (u >= kKeptByteBase + 0x80 && u <= kKeptByteBase + 0xFF) out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QString absolute(const QString& path) {
    if (path.startsWith(QLatin1Char('/')) || path.isEmpty()) return path;
    QByteArray cwd(4096, '\0');
    while (!::getcwd(cwd.data(), size_t(cwd.size()))) {
        if (errno != ERANGE) return QDir::current().filePath(path);
        cwd.resize(cwd.size() * 2);
    }
    cwd.truncate(qsizetype(qstrlen(cwd.constData())));
    QString base = fromBytes(cwd);
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    QString rest = path;
    while (rest.startsWith(QLatin1String("./"))) rest.remove(0, 2);
    return base + rest;
}

Kind kindOf(const QString& path) {
    struct stat st {};
    if (path.isEmpty()) return Kind::Missing;
    const QByteArray bytes = toBytes(path);
    // The system would read the name only up to the NUL: another file.
    if (bytes.contains('\0')) return Kind::InvalidName;
    if (::stat(bytes.constData(), &st) != 0) {
        if (errno == EACCES || errno == EPERM) return Kind::PermissionDenied;
        const int err = errno;
        // The link itself is there; where it leads is not (or it leads round in a loop).
        if ((err == ENOENT || err == ELOOP) && ::lstat(bytes.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return Kind::BrokenLink;
        return err == ELOOP ? Kind::BrokenLink : Kind::Missing;
    }
    if (S_ISREG(st.st_mode)) return Kind::Regular;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Special;
}

}  // namespace filepath
