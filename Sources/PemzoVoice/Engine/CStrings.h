#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace pemzo {

// Keeps NUL-terminated UTF-8 copies of texts alive while a C configuration
// record that points at them is handed to a create function; one holder per
// create call, and every copy goes with it.
class CStrings final {
    Q_DISABLE_COPY(CStrings)
public:
    CStrings() = default;

    const char* operator()(const QString& text);

    const std::vector<QByteArray>& pointers() const { return m_pointers; }

private:
    std::vector<QByteArray> m_pointers;
};

} // namespace pemzo
