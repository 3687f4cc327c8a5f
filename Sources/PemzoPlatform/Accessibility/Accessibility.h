#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace pemzo {

// One element of another application's accessibility tree.
struct AccessibleElement {
    QString service; // the application's name on the accessibility bus
    QString path;
    bool operator==(const AccessibleElement&) const = default;
};

// A stretch of a field's text in UTF-16 units, the unit the text code counts in.
struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const TextRange&) const = default;
};

enum class AccessibleRole { other, textField, textArea, comboBox, passwordField, webArea, terminal, application };
// A finer kind of a role, where a back end tells one.
enum class AccessibleSubrole { searchField };

// Reads and focuses elements of other applications. Every read gives none on
// an error, a time-out or a value of another type; nothing is ever logged of
// the text read. Main thread only.
class Accessibility {
    Q_DISABLE_COPY(Accessibility)
public:
    Accessibility() = default;
    virtual ~Accessibility() = default;

    // Whether the accessibility bus can be reached at all.
    virtual bool isAvailable() = 0;

    // The element that has the keyboard focus inside the process.
    virtual std::optional<AccessibleElement> focusedElement(qint64 pid) = 0;
    virtual std::optional<qint64> processOf(const AccessibleElement& element) = 0;

    virtual std::optional<AccessibleRole> role(const AccessibleElement& element) = 0;
    virtual std::optional<AccessibleSubrole> subrole(const AccessibleElement& element) = 0;
    // Not on screen: nothing is read from it.
    virtual bool isHidden(const AccessibleElement& element) = 0;
    // The value can be typed into.
    virtual bool isEditable(const AccessibleElement& element) = 0;
    virtual std::optional<QString> placeholder(const AccessibleElement& element) = 0;
    virtual std::optional<QString> description(const AccessibleElement& element) = 0;
    virtual std::optional<QString> title(const AccessibleElement& element) = 0;
    virtual std::optional<AccessibleElement> parent(const AccessibleElement& element) = 0;
    // The top-level element the element lies in.
    virtual std::optional<AccessibleElement> window(const AccessibleElement& element) = 0;

    // The selection, or the caret as an empty range.
    virtual std::optional<TextRange> selectedRange(const AccessibleElement& element) = 0;
    virtual std::optional<QString> selectedText(const AccessibleElement& element) = 0;
    virtual std::optional<QString> text(const AccessibleElement& element, const TextRange& range) = 0;

    // Gives the element the keyboard focus; whether the request was taken.
    virtual bool focus(const AccessibleElement& element) = 0;
};

} // namespace pemzo
