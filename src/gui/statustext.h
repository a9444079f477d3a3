#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace wlk::gui {

// How a status text is drawn in the status plate. The text is the worker's
// rich text; it is drawn so that all of it can be read: lines break only
// between words, the type shrinks step by step when the text needs more lines,
// and only a text too long even at the smallest step is cut short, with the
// whole text as the plate's tool tip.
class StatusText {
public:
    // One size of the type: font and line height in pixels, and how much
    // closer the letters are set (an address must fit on one line). The
    // first is the plate's own; the last is the smallest that reads well.
    struct Step {
        int fontPixels;
        int lineHeightPixels;
        double tighterLetters;
    };
    static constexpr Step kSteps[] = {{13, 25, 0}, {13, 18, 0}, {12, 16, 0}, {11, 14, 0}, {11, 14, 0.4}, {10, 13, 0.4}};

    // What the plate shows for a text: its rich text and its tool tip (empty
    // unless the text had to be cut short).
    struct Layout {
        QString html;
        QString toolTip;
    };

    // The text as the plate draws it: a number stays with its unit and
    // "12 / 345" stays whole (joined by no-break characters), and every web
    // address is one unbreakable link.
    static QString markup(const QString& text);

    // The largest step at which the whole text, in `font`'s family, fits
    // `box`; past the last step, the text cut short with "…".
    static Layout fit(const QString& text, const QFont& font, QSize box);

    // The paragraph of one step around markup.
    static QString paragraph(const QString& markup, std::size_t step);

    // Whether rich text fits `box` in `font`: no line wider than the box (a
    // word that does not fit is not broken), and no more lines than it holds.
    static bool fits(const QString& html, const QFont& font, QSize box);

    // The text a player reads in rich text, with the joining characters
    // taken out again.
    static QString readable(const QString& html);
};

} // namespace wlk::gui
