/*
 * Binds a number field to a line edit whose keys are filtered, and writes a new rounded value into
 * it only while the user has not typed there. It remembers the text it last showed together with
 * the exact value behind it, so Value() can give back that exact value for as long as the text is
 * left alone.
 */
#include "viewer3d/navigator/NavigatorField.h"

#include "viewer3d/editors/EditorParts.h"
#include "viewer3d/navigator/NavigatorRelation.h"
#include "viewer3d/project/HcProject3D.h"

#include <QLineEdit>

#include <algorithm>
#include <string>

void TSNavigatorField::Attach(QLineEdit* Edit)
{
    m_edit = Edit;
    // The filter reads Length() at every key, so when Keep grows the limit, the keys typed after
    // that get the new limit.
    new TSKeyFilter(Edit, [this](const std::string& Text, char Key) { return AcceptRealKey(Text, Key, Length() - 1); });
}

void TSNavigatorField::Show(int Width, int Decimals, double Value)
{
    if (m_typed)
        return;
    std::string text = m_edit->text().toStdString();
    if (SetEditNumber(text, Width, Decimals, Value))
        m_edit->setText(QString::fromStdString(text));
    Keep(Value);
}

void TSNavigatorField::Keep(double Value)
{
    m_shownText = m_edit->text();
    m_shownValue = Value;
    const bool negative = m_shownText.startsWith(QLatin1Char('-'));
    // A text with no leading minus counts one extra character, so it could be typed back negated.
    // For example, "12.5" counts as 5 and "-12.5" also counts as 5.
    m_longest = std::max(m_longest, std::size_t(m_shownText.size()) + (negative ? 0 : 1));
}

bool TSNavigatorField::AsShown() const
{
    return m_edit->text() == m_shownText;
}

std::optional<double> TSNavigatorField::Value() const
{
    // An untouched field returns the stored value, not its rounded text. For example, 0.12345678
    // shown as "0.123457" still answers 0.12345678.
    if (AsShown())
        return m_shownValue;
    double v = 0;
    if (!TryParseReal(m_edit->text().toStdString(), v))
        return std::nullopt;
    return v;
}
