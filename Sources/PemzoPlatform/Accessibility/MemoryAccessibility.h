/*
 * Declares an accessibility backing whose elements a test fills in and then queries through the
 * common interface. A test adds elements, sets the focus per process, runs the code under test and
 * finally looks at the text-read count and the list of focus requests. Elements are found by a key
 * built from the reference's service and path.
 */
#pragma once

#include "PemzoPlatform/Accessibility/Accessibility.h"

#include <QHash>
#include <QList>

namespace pemzo {

// Elements kept in memory for tests; counts text reads so a test can show
// that a field's text was never asked for.
class MemoryAccessibility final : public Accessibility {
public:
    // The defaults describe a visible, editable text field that accepts focus, so a test sets only
    // what differs.
    struct Element {
        qint64 pid = 0;
        std::optional<AccessibleRole> role = AccessibleRole::textField;
        std::optional<AccessibleSubrole> subrole;
        bool hidden = false;
        bool editable = true;
        bool acceptsFocus = true;
        std::optional<QString> placeholder;
        std::optional<QString> description;
        std::optional<QString> title;
        // Parent and window are plain references, followed only when the caller queries them in
        // turn; they need not have been added.
        std::optional<AccessibleElement> parent;
        std::optional<AccessibleElement> window;
        // The range, the selected text and the value are independent: nothing derives one from
        // another, so a test has to keep them consistent itself.
        std::optional<TextRange> range;
        std::optional<QString> selected;
        QString value; // the whole text, in UTF-16 units
    };

    // Read by isAvailable() and focusedElement(); turning it off keeps the elements and the focus.
    bool available = true;

    // Stores a copy, and adding the same reference again replaces the earlier element. Later
    // changes go through the pointer from element().
    void add(const AccessibleElement& ref, const Element& element) { m_elements.insert(key(ref), element); }
    Element* element(const AccessibleElement& ref);
    void setFocused(qint64 pid, const std::optional<AccessibleElement>& ref);

    int textReads() const { return m_textReads; }
    const QList<AccessibleElement>& focusRequests() const { return m_focusRequests; }

    bool isAvailable() override { return available; }
    std::optional<AccessibleElement> focusedElement(qint64 pid) override;
    std::optional<qint64> processOf(const AccessibleElement& element) override;
    std::optional<AccessibleRole> role(const AccessibleElement& element) override;
    std::optional<AccessibleSubrole> subrole(const AccessibleElement& element) override;
    bool isHidden(const AccessibleElement& element) override;
    bool isEditable(const AccessibleElement& element) override;
    std::optional<QString> placeholder(const AccessibleElement& element) override;
    std::optional<QString> description(const AccessibleElement& element) override;
    std::optional<QString> title(const AccessibleElement& element) override;
    std::optional<AccessibleElement> parent(const AccessibleElement& element) override;
    std::optional<AccessibleElement> window(const AccessibleElement& element) override;
    std::optional<TextRange> selectedRange(const AccessibleElement& element) override;
    std::optional<QString> selectedText(const AccessibleElement& element) override;
    std::optional<QString> text(const AccessibleElement& element, const TextRange& range) override;
    bool focus(const AccessibleElement& element) override;

private:
    // Only service and path make up the identity: service "a" with path "/b" becomes "a|/b".
    static QString key(const AccessibleElement& ref) { return ref.service + QLatin1Char('|') + ref.path; }

    QHash<QString, Element> m_elements;
    // One focused element per process id; a process without an entry has no focus.
    QHash<qint64, AccessibleElement> m_focused;
    // In the order of the calls, repeats included.
    QList<AccessibleElement> m_focusRequests;
    int m_textReads = 0;
};

} // namespace pemzo
