#pragma once
// The text of an errno value, safe on any thread.

#include <string>
#include <cstring>  // the GNU strerror_r

#include <QString>

namespace platform {

// std::strerror may share one buffer between threads; the GNU strerror_r answers either a
// static text or the given buffer, valid until we copy it.
inline std::string ErrnoText(int err) {
    char buf[256];
    return ::strerror_r(err, buf, sizeof buf);
}

// The same text for Qt callers; strerror_r answers in the locale's encoding.
inline QString ErrnoQText(int err) {
    return QString::fromLocal8Bit(ErrnoText(err).c_str());
}

}  // namespace platform
