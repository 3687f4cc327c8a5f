/*
 * Answers accessibility queries from a table of elements held in memory. Each query looks its
 * reference up through element(), and an unknown reference reads as absent or false. Focus is kept
 * apart, as one reference per process, and is changed by setFocused() or by a focus() the element
 * accepts. Reads that hand out selected or ranged text also raise a counter.
 */
#include "PemzoPlatform/Accessibility/MemoryAccessibility.h"

namespace pemzo {

// The pointer leads into the hash itself, so a test can change an element in place; don't keep it
// across add(), which may move the entries.
MemoryAccessibility::Element* MemoryAccessibility::element(const AccessibleElement& ref)
{
    const auto found = m_elements.find(key(ref));
    return found == m_elements.end() ? nullptr : &*found;
}

// No reference clears the process's focus. The reference isn't looked up, so it may name an
// element that was never added.
void MemoryAccessibility::setFocused(qint64 pid, const std::optional<AccessibleElement>& ref)
{
    if (ref)
        m_focused.insert(pid, *ref);
    else
        m_focused.remove(pid);
}

std::optional<AccessibleElement> MemoryAccessibility::focusedElement(qint64 pid)
{
    // The available flag gates this query alone among the element queries; the others go on
    // answering from the table when it is off.
    if (!available || !m_focused.contains(pid))
        return std::nullopt;
    return m_focused.value(pid);
}

std::optional<qint64> MemoryAccessibility::processOf(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e ? std::optional<qint64>(e->pid) : std::nullopt;
}

std::optional<AccessibleRole> MemoryAccessibility::role(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    // None stands both for an unknown element and for one whose role was reset.
    return e ? e->role : std::nullopt;
}

std::optional<AccessibleSubrole> MemoryAccessibility::subrole(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e ? e->subrole : std::nullopt;
}

bool MemoryAccessibility::isHidden(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e && e->hidden;
}

bool MemoryAccessibility::isEditable(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e && e->editable;
}

std::optional<QString> MemoryAccessibility::placeholder(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e ? e->placeholder : std::nullopt;
}

std::optional<QString> MemoryAccessibility::description(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e ? e->description : std::nullopt;
}

std::optional<QString> MemoryAccessibility::title(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e ? e->title : std::nullopt;
}

std::optional<AccessibleElement> MemoryAccessibility::parent(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e ? e->parent : std::nullopt;
}

std::optional<AccessibleElement> MemoryAccessibility::window(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e ? e->window : std::nullopt;
}

std::optional<TextRange> MemoryAccessibility::selectedRange(const AccessibleElement& ref)
{
    const Element* e = element(ref);
    return e ? e->range : std::nullopt;
}

std::optional<QString> MemoryAccessibility::selectedText(const AccessibleElement& ref)
{
    Element* e = element(ref);
    // Leaving before the counter means an absent selection doesn't count as a text read.
    if (!e || !e->selected)
        return std::nullopt;
    ++m_textReads;
    return e->selected;
}

std::optional<QString> MemoryAccessibility::text(const AccessibleElement& ref, const TextRange& range)
{
    Element* e = element(ref);
    // The range must lie wholly inside the value; it is refused, not clipped. With "hello" (5
    // units), location 3 and length 2 give "lo", while length 3 reaches 6 and gives none. Location
    // 5 with length 0 is an empty text and still counts as a read.
    if (!e || range.location < 0 || range.length < 0 || range.location + range.length > e->value.size())
        return std::nullopt;
    ++m_textReads;
    return e->value.mid(range.location, range.length);
}

bool MemoryAccessibility::focus(const AccessibleElement& ref)
{
    // Recorded before the checks, so requests for unknown or refusing elements are listed too.
    m_focusRequests.append(ref);
    Element* e = element(ref);
    if (!e || !e->acceptsFocus)
        return false;
    m_focused.insert(e->pid, ref);
    return true;
}

} // namespace pemzo
