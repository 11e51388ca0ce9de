#include "PlainStyles.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRegularExpression>
#include <QWidget>

#include <optional>

namespace {

struct PlainStyle {
    QFont font;
    std::optional<QColor> color;
};

// `font: [bold] <n>px "<family>"` and an optional `color: #rrggbb`, nothing else.
std::optional<PlainStyle> Parse(const QString& sheet, const QFont& base)
{
    static const QRegularExpression kFont(
        QStringLiteral(R"re(^font:\s*(bold\s+)?(\d+)px\s+"([^"]+)"$)re"));
    static const QRegularExpression kColor(QStringLiteral(R"(^color:\s*(#[0-9a-fA-F]{6})$)"));

    std::optional<PlainStyle> style;
    PlainStyle found{base, std::nullopt};
    bool haveFont = false;
    for (const QString& part : sheet.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString declaration = part.trimmed();
        if (declaration.isEmpty())
            continue;
        if (const auto m = kFont.match(declaration); m.hasMatch() && !haveFont) {
            found.font.setFamilies({m.captured(3)});
            found.font.setPixelSize(m.captured(2).toInt());
            found.font.setWeight(m.capturedLength(1) > 0 ? QFont::Bold : QFont::Normal);
            found.font.setStyle(QFont::StyleNormal);
            haveFont = true;
        } else if (const auto c = kColor.match(declaration); c.hasMatch() && !found.color) {
            found.color = QColor(c.captured(1));
        } else {
            return style;  // something this does not translate
        }
    }
    if (haveFont)
        style = found;
    return style;
}

void Apply(QWidget* widget, const PlainStyle& style)
{
    // The sheet goes first: taking it away gives the widget back the font
    // and palette it had without it.
    widget->setStyleSheet(QString());
    // A sheet's declarations also hold for the widgets inside, unless they
    // have a sheet of their own (translated on its own turn).
    QList<QWidget*> targets = widget->findChildren<QWidget*>();
    targets.prepend(widget);
    for (QWidget* target : targets) {
        if (target != widget && !target->styleSheet().isEmpty())
            continue;
        target->setFont(style.font);
        if (style.color) {
            // What a sheet's color sets: the text roles, in every state.
            QPalette palette = target->palette();
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                    palette.setColor(group, role, *style.color);
            target->setPalette(palette);
        }
    }
}

} // namespace

void ApplyPlainStyles(QWidget* form)
{
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.prepend(form);
    for (QWidget* widget : widgets) {
        const QString sheet = widget->styleSheet();
        if (sheet.isEmpty())
            continue;
        if (const auto style = Parse(sheet, widget->font()))
            Apply(widget, *style);
    }
}
