#pragma once

#include <QCoreApplication>
#include <QString>

namespace glx {

// Every text the console shows passes through the translation lookup first.
inline QString Tr(const char* text) {
    return QCoreApplication::translate("Greenlatch", text);
}

} // namespace glx
