#pragma once
// The one place where paths and texts cross between the engines and Qt.
#include <QString>
#include <string>

#include "sys/path.hpp"

namespace conferexml {

inline QString to_qstring(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

inline QString path_to_qstring(const fs::path& p) {
#ifdef _WIN32
    return QString::fromStdWString(p.native());
#else
    return QString::fromStdString(p.native());
#endif
}

inline fs::path qstring_to_path(const QString& s) {
#ifdef _WIN32
    return fs::path(s.toStdWString());
#else
    return fs::path(s.toStdString());
#endif
}

}  // namespace conferexml
