#pragma once

#include "PemzoSyncCore/AI/SmartDictation.h"
#include "PemzoPlatform/Accessibility/Accessibility.h"
#include "PemzoPlatform/Accessibility/WindowSystem.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace pemzo {

// The focused field described in words and text. Equality compares every field.
struct TextTargetContext {
    QString app;
    std::optional<QString> bundleID;
    // At most TextTarget::beforeUnits UTF-16 units just before the selection.
    QString before;
    std::optional<QString> selected;
    std::optional<TextRange> selectedRange;
    QString field;
    QString hint;
    QString windowTitle;
    bool secure = false;

    bool operator==(const TextTargetContext&) const = default;

    // What smart dictation tells the model of this field; nothing of a password field.
    SmartDictation::Target smartTarget() const;

    // Names the application and nothing else.
    static TextTargetContext empty(const QString& app, const std::optional<QString>& bundleID)
    {
        TextTargetContext context;
        context.app = app;
        context.bundleID = bundleID;
        return context;
    }
};

// Where text is to land, noted at one moment: the application that had the
// keyboard, its focused element and the description of that element.
struct InsertTarget {
    std::optional<RunningApp> app;
    std::optional<AccessibleElement> element;
    TextTargetContext context;
    // This application's own window, where the focus already is.
    bool inPlace = false;

    // Brings the keyboard back to the element; true when the text may be pasted.
    QCoro::Task<bool> refocus() const;
    // Called on the earlier snapshot: whether the application or the selection changed since.
    bool selectionMoved(const InsertTarget& fresh) const;
};

// Reads of the accessibility state of the moment. Main thread only; a failed
// read is an absent value, never an error, and no text read is ever logged.
class TextTarget {
public:
    using Context = TextTargetContext;

    static constexpr qint64 beforeUnits = 300;
    static constexpr int refocusPolls = 25;
    static constexpr double refocusPollSeconds = 0.03;
    static constexpr double settleSeconds = 0.06;
    static constexpr int webAreaDepth = 12;

    static InsertTarget snapshot();
    // The application that holds the keyboard.
    static std::optional<RunningApp> keyHolder();
    static bool isTextInput(const AccessibleElement& element);
    static bool isInWebArea(const AccessibleElement& element);
};

} // namespace pemzo
