#pragma once

#include <QString>

// Caret arithmetic on text counted in Unicode code points, so a character outside the Basic Multilingual
// Plane is one step of the caret, never half a surrogate pair.
namespace lumora::caret {

int length(const QString& text);
// The UTF-16 offset of code point index caret (clamped to the text).
int offset(const QString& text, int caret);
// The text with insert placed at code point index caret.
QString inserted(const QString& text, int caret, const QString& insert);
// The text without the code point at index at; unchanged when at is outside the text.
QString removed(const QString& text, int at);
// The start of the caret's line (just after the previous line feed) and its end (the next line feed at or
// after the caret, or the end), in code points.
int line_start(const QString& text, int caret);
int line_end(const QString& text, int caret);

struct Place {
    int line = 0;        // line feeds before the caret
    QString line_before; // the caret's line up to the caret
};
Place place(const QString& text, int caret);

} // namespace lumora::caret
