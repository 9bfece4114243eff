#pragma once
// One of the navigator's number fields: its edit, whether the user typed in it since
// it was last taken, and the text it was last given to show with the exact value that
// text stands for (the text is a rounding of it).

#include <QString>

#include <algorithm>
#include <cstddef>
#include <optional>

class QLineEdit;

class TSNavigatorField final {
public:
    // Characters every field takes: a sign, the 17 significant digits a double holds
    // and a point, so that any number it shows to its last decimal can be typed.
    static constexpr std::size_t kLength = 19;

    TSNavigatorField() = default;
    // The key filter holds the field: it stays where it was made.
    TSNavigatorField(const TSNavigatorField&) = delete;
    TSNavigatorField& operator=(const TSNavigatorField&) = delete;

    // Binds the field to Edit and filters its keys: numbers, as long as Length.
    void Attach(QLineEdit* Edit);
    QLineEdit* Edit() const { return m_edit; }

    bool Typed() const { return m_typed; }
    void SetTyped(bool On) { m_typed = On; }

    // Shows Value (SetEditNumber with Width and Decimals) unless typing waits to be taken.
    void Show(int Width, int Decimals, double Value);
    // The field shows the text it holds, which stands for Value (a number taken as typed).
    void Keep(double Value);
    // The field holds the text it was last given, typed back or untouched.
    bool AsShown() const;
    // What the field stands for: the exact value while it holds the text it was given,
    // else its text's number; nothing for a text that is no number (yet).
    std::optional<double> Value() const;
    // Characters the field takes: kLength, or as many as the longest text it has shown
    // with a sign before it, so that whatever it showed can be typed back.
    std::size_t Length() const { return std::max(kLength, m_longest); }

private:
    QLineEdit* m_edit = nullptr;
    bool m_typed = false;
    QString m_shownText;
    double m_shownValue = 0;
    std::size_t m_longest = 0;  // of the texts shown, a sign counted where there was none
};
