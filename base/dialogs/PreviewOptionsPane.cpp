/*
 * Builds the options pane as a child dialog inside a tab page, with a trim-method list, a sigma
 * edit and a View button. m_trimMethod and m_sigma are the pane's state. UpdateData(false) shows
 * them in the controls, and UpdateData(true) checks the controls and copies them back. FormatSigma
 * and ParseSigma convert between the edit's text and the float. SetSigma, called on each file
 * change, forces Selected Dispersion with the file's sigma.
 */
#include "dialogs/PreviewOptionsPane.h"

#include <QComboBox>
#include <QLineEdit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/dialogs/MessageBox.h"
#include "dialogs/FileParamsDialog.h"

namespace {

constexpr unsigned kTrimList = 5009, kSigmaEdit = 5010, kViewButton = 5011;

const plat::ControlTemplate kRows[] = {
    {plat::IDC_STATIC, plat::ControlKind::GroupBox, 4, 4, 124, 44, "Histogram Trim method", plat::CS_NONE},
    {kTrimList, plat::ControlKind::DropDownList, 16, 16, 108, 60, nullptr, plat::CS_NONE},
    {kSigmaEdit, plat::ControlKind::Edit, 16, 32, 20, 12, nullptr, plat::CS_DISABLED},
    {plat::IDC_STATIC, plat::ControlKind::GroupBox, 4, 52, 124, 36, "Advanced Information", plat::CS_NONE},
    {kViewButton, plat::ControlKind::PushButton, 12, 64, 56, 16, "View", plat::CS_NONE},
};
const plat::DialogTemplate kTemplate = {532, nullptr, "MS Sans Serif", 8, 132, 112, kRows, std::size(kRows)};

// Indices 0 to 3 line up with TrimMethod, so the list index and m_trimMethod are the same number.
const char* const kTrimNames[] = {"Auto", "None", "Double Dispersion", "Selected Dispersion", ""};

}  // namespace

std::string FormatSigma(float sigma)
{
    char text[32];
    // Up to six significant digits with trailing zeros dropped, so 2 shows as "2" and 2.5 as
    // "2.5".
    std::snprintf(text, sizeof text, "%.6g", double(sigma));
    return text;
}

// Spaces and tabs are allowed around the number and anything else fails. " 1.5 " gives 1.5, while
// "1.5x" and "1e39" (too large for a float) fail. On failure sigma is left unchanged.
bool ParseSigma(const std::string& text, float& sigma)
{
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value) || std::fabs(value) > 3.4e38)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    sigma = float(value);
    return true;
}

CPreviewOptionsPane::CPreviewOptionsPane(QWidget* parent)
    : m_window(new plat::Dialog(kTemplate, parent, plat::DialogRole::Pane))
{
    auto* list = m_window->ControlAs<QComboBox>(kTrimList);
    for (const char* name : kTrimNames)
        list->addItem(QString::fromUtf8(name));
    m_window->OnSelChange(kTrimList, [this] { OnSelchangeTrim(); });
    m_window->OnClicked(kViewButton, [this] { OnView(); });
    UpdateData(false);
}

void CPreviewOptionsPane::SetSigma(float sigma)
{
    // Whatever the current choice, switches to Selected Dispersion and enables the edit, since
    // this sigma is meant to be used.
    m_sigma = sigma > 0.0f ? sigma : kDefaultSigma;
    m_trimMethod = TRIM_SELECTED_DISPERSION;
    UpdateData(false);
    m_window->Control(kSigmaEdit)->setEnabled(true);
}

bool CPreviewOptionsPane::UpdateData(bool save)
{
    auto* list = m_window->ControlAs<QComboBox>(kTrimList);
    if (!save) {
        list->setCurrentIndex(m_trimMethod);
        m_window->SetControlText(kSigmaEdit, FormatSigma(m_sigma));
        return true;
    }
    // Starts from the last good sigma. ParseSigma writes it only on success.
    float sigma = m_sigma;
    if (!ParseSigma(m_window->ControlText(kSigmaEdit), sigma)) {
        plat::MessageBox(m_window->Handle(), "Please enter a number.", "", plat::MB_OK | plat::MB_ICONWARNING);
        m_window->Control(kSigmaEdit)->setFocus();
        return false;
    }
    const int method = list->currentIndex();
    // A range of mean +- 0 sigma (or less) shows nothing but black.
    if (!(sigma > 0.0f)) {
        if (method == TRIM_SELECTED_DISPERSION) {
            plat::MessageBox(m_window->Handle(), kSigmaNotPositiveText, "", plat::MB_OK | plat::MB_ICONWARNING);
            m_window->Control(kSigmaEdit)->setFocus();
            return false;
        }
        // For any other method, a sigma of 0 or less is not an error and is simply not stored.
        sigma = m_sigma;  // unused by the other methods; the last good one stays
    }
    m_sigma = sigma;
    m_trimMethod = method;
    return true;
}

void CPreviewOptionsPane::OnSelchangeTrim()
{
    m_trimMethod = m_window->ControlAs<QComboBox>(kTrimList)->currentIndex();
    // UpdateData does not touch the edit's enabled state; only this handler and SetSigma do.
    m_window->Control(kSigmaEdit)->setEnabled(m_trimMethod == TRIM_SELECTED_DISPERSION);
}

void CPreviewOptionsPane::OnView()
{
    // Runs modally with the file name set by the last SetFileName call.
    CFileParamsDialog dialog(m_window->Handle());
    dialog.m_filePath = m_fileName;
    dialog.DoModal();
}
