// Small helpers for building the window's pages.
#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <QString>

namespace layout {

// Sizes are given for a 144-DPI design; Qt scales logical pixels itself.
inline int Px(int designPixels) { return (designPixels * 2 + 1) / 3; }

inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint = {}) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) b->setToolTip(hint);
    return b;
}

inline QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& caption) {
    auto* g = new QGroupBox(caption, parent);
    g->setObjectName(QString::fromLatin1(name));
    return g;
}

}  // namespace layout
