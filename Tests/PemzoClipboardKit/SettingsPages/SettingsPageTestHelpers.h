#pragma once

#include "PemzoVoice/Capture/InputLevels.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QString>

namespace pemzo::test {

// The button of a confirmation box that reads `text`.
inline QAbstractButton* buttonOf(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A microphone test's levels after twelve windows of steady sound.
inline InputLevels heard(int clipped)
{
    InputLevels levels;
    const QList<float> window(512, 0.2f);
    for (int i = 0; i < 12; ++i)
        levels.add(window);
    levels.clipped = clipped;
    return levels;
}

} // namespace pemzo::test
