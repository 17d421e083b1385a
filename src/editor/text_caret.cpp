/*
 * Converts between caret positions counted in code points and QString's UTF-16 indices, and edits
 * text at such positions. offset walks the string, taking a high surrogate followed by a low one
 * as one step; inserted and removed place their edit through it, while line_start, line_end and
 * place search the code point array or the UTF-16 prefix before the caret.
 */
#include "editor/text_caret.h"

#include <QVector>
#include <algorithm>

namespace lumora::caret {

int length(const QString& text)
{
    return int(text.toUcs4().size());
}

int offset(const QString& text, int caret)
{
    int index = 0;
    // A caret past the end stops at text.size() and a negative one gives 0; an unpaired surrogate
    // counts as one step.
    for (int step = 0; step < caret && index < text.size(); ++step)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size() &&
                  text.at(index + 1).isLowSurrogate())
                     ? 2
                     : 1;
    return index;
}

QString inserted(const QString& text, int caret, const QString& insert)
{
    QString result = text;
    result.insert(offset(text, caret), insert);
    return result;
}

QString removed(const QString& text, int at)
{
    if (at < 0 || at >= length(text))
        return text;
    const int start = offset(text, at);
    const int end = offset(text, at + 1);
    QString result = text;
    result.remove(start, end - start);
    return result;
}

int line_start(const QString& text, int caret)
{
    const QVector<uint> points = text.toUcs4();
    int i = std::clamp(caret, 0, int(points.size()));
    while (i > 0 && points[i - 1] != '\n')
        --i;
    return i;
}

int line_end(const QString& text, int caret)
{
    const QVector<uint> points = text.toUcs4();
    int i = std::clamp(caret, 0, int(points.size()));
    while (i < int(points.size()) && points[i] != '\n')
        ++i;
    return i;
}

Place place(const QString& text, int caret)
{
    const QString before = text.left(offset(text, caret));
    Place result;
    result.line = int(before.count(QLatin1Char('\n')));
    // With no line feed, lastIndexOf gives -1, so the +1 keeps the whole prefix.
    result.line_before = before.mid(before.lastIndexOf(QLatin1Char('\n')) + 1);
    return result;
}

} // namespace lumora::caret
