/*
 * Implements a clickable link label and the way it opens its target. Opening goes through a
 * replaceable set of LinkServices. The default open hands paths to the desktop and scheme URLs to
 * QDesktopServices. If that fails, the default web handler's desktop entry is read, and its Exec
 * line, turned into words, is started with the target appended. Services() fills any unset member
 * with these defaults under a mutex, and SetLinkServices swaps in a new set. The label recolours
 * on hover and after a successful visit, and shows an error box on failure.
 */
#include "HyperLink.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <mutex>

#include "platform/resources/DesktopOpen.h"
#include "LinkRules.h"
#include "platform/dialogs/MessageBox.h"

namespace {

bool HasScheme(const std::string& url)
{
    // A scheme is a letter followed by letters, digits, '+', '.' or '-', then ':'. Anything
    // without one is treated as a file path.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(QString::fromStdString(url)).hasMatch();
}

int DesktopOpen(const std::string& url)
{
    if (!HasScheme(url)) {
        if (!QFileInfo::exists(QString::fromStdString(url)))
            return LINK_FILE_NOT_FOUND;
        return plat::OpenWithDesktop(url) ? LINK_OK : LINK_NO_ASSOCIATION;
    }
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))) ? LINK_OK : LINK_NO_ASSOCIATION;
}

// The Exec line of a desktop entry file, "" without one.
std::string ExecOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 1 MiB of the file is read.
    const QByteArray text = file.read(1 << 20);
    return DesktopEntryExec(std::string_view(text.constData(), std::size_t(text.size())));
}

std::string WebHandlerExec()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    // A query that runs longer than 5 seconds or exits non-zero gives no handler.
    if (!query.waitForFinished(5000) || query.exitCode() != 0)
        return {};
    const QString entry = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    // Only a bare entry file name is accepted, since it is joined onto each data directory.
    if (entry.isEmpty() || entry.contains('/'))
        return {};
    QStringList dirs;
    // XDG_DATA_HOME is searched first, then each XDG_DATA_DIRS entry, with the usual defaults when
    // unset. The first directory holding the entry decides, even if its file has no Exec line.
    const QString home = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    dirs << home;
    const QString data = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    dirs << data.split(':', Qt::SkipEmptyParts);
    for (const QString& dir : dirs) {
        const QString path = dir + QStringLiteral("/applications/") + entry;
        if (QFileInfo::exists(path))
            return ExecOf(path);
    }
    return {};
}

bool StartDetached(const std::vector<std::string>& words)
{
    if (words.empty())
        return false;
    QStringList args;
    // words[0] is the program and the rest are its arguments, passed without a shell.
    for (std::size_t i = 1; i < words.size(); ++i)
        args << QString::fromStdString(words[i]);
    return QProcess::startDetached(QString::fromStdString(words[0]), args);
}

std::mutex g_servicesMutex;
LinkServices g_services;

LinkServices Services()
{
    std::lock_guard lock(g_servicesMutex);
    // The set is copied under the lock, so calls through it run unlocked and a later
    // SetLinkServices leaves this copy as it is.
    LinkServices s = g_services;
    if (!s.open)
        s.open = DesktopOpen;
    if (!s.webHandlerExec)
        s.webHandlerExec = WebHandlerExec;
    if (!s.start)
        s.start = StartDetached;
    return s;
}

QColor ToQt(plat::ColorRef c)
{
    return QColor(plat::GetRValue(c), plat::GetGValue(c), plat::GetBValue(c));
}

}  // namespace

LinkServices SetLinkServices(LinkServices services)
{
    std::lock_guard lock(g_servicesMutex);
    // Returns the previous set, which a caller can pass back to restore it.
    return std::exchange(g_services, std::move(services));
}

CHyperLink::CHyperLink(QWidget* parent) : QLabel(parent), m_hoverColor(plat::GetSysColor(plat::COLOR_HIGHLIGHT))
{
    // Plain text keeps a URL from being read as markup. Mouse tracking delivers moves with no
    // button held, which the hover colouring needs.
    setTextFormat(Qt::PlainText);
    setMouseTracking(true);
}

void CHyperLink::PreSubclassWindow(const std::string& text, unsigned style)
{
    // With no URL set, the text becomes the URL; with empty text, the URL is shown.
    if (m_url.empty())
        m_url = text;
    setText(QString::fromStdString(text.empty() ? m_url : text));
    QFont underlined = font();
    underlined.setUnderline(m_underline);
    setFont(underlined);
    // The label is resized to its text only when asked and only with a parent, since its geometry
    // is in the parent's coordinates.
    if (m_adjust && parentWidget()) {
        const QFontMetrics metrics(underlined);
        const QRect g = geometry();
        const CRect fitted = FitLinkRect(CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height()),
                                         metrics.horizontalAdvance(this->text()), metrics.height(), style);
        setGeometry(fitted.left, fitted.top, fitted.Width(), fitted.Height());
    }
    setCursor(Qt::PointingHandCursor);
    setToolTip(QString::fromStdString(m_url));
    Recolor();
}

void CHyperLink::SetVisited(bool visited)
{
    m_visited = visited;
    Recolor();
}

plat::ColorRef CHyperLink::TextColor() const
{
    // Hover colour wins over visited, and visited wins over the normal link colour.
    return m_over ? m_hoverColor : m_visited ? kVisitedColor : kLinkColor;
}

void CHyperLink::Recolor()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ToQt(TextColor()));
    setPalette(p);
    // repaint draws at once rather than waiting for the event loop.
    repaint();
}

int CHyperLink::GotoURL(const std::string& link)
{
    // An address is a link to write to, for the mail program.
    const std::string url = LinkTarget(link);
    const LinkServices services = Services();
    const int result = services.open(url);
    // Results above 32 mean success and are returned as they are.
    if (result > 32)
        return result;
    const std::string exec = services.webHandlerExec();
    // Without a web handler, the caller sees the first failure.
    if (exec.empty())
        return result;
    // The handler's command up to its placeholder, then the target as one word of its own.
    std::vector<std::string> words = SplitCommandLine(CutAtPlaceholder(ExecLineAsCommand(exec)));
    if (words.empty())
        return LINK_FILE_NOT_FOUND;
    // The target is appended as its own word so blanks in it are not split. Example: Exec 'viewer
    // --new %u' becomes 'viewer --new %1', is cut to 'viewer --new ', splits into viewer and
    // --new, and gets the URL as the third word.
    words.push_back(url);
    return services.start(words) ? LINK_OK : LINK_FILE_NOT_FOUND;
}

void CHyperLink::ReportError(int result)
{
    // LinkTarget is applied again so that a bare address is recognised as a mail link in the
    // message.
    plat::MessageBox(plat::WindowHandle(), LinkErrorMessage(result, LinkTarget(m_url)), "Quorvex",
                     plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

void CHyperLink::Follow()
{
    const int result = GotoURL(m_url);
    // Only success marks the link visited; a failure beeps and shows the reason.
    if (result > 32) {
        SetVisited(true);
        return;
    }
    QApplication::beep();
    ReportError(result);
}

void CHyperLink::mouseMoveEvent(QMouseEvent* event)
{
    const bool inside = rect().contains(event->position().toPoint());
    // Recolours only when the cursor crosses the label's edge.
    if (inside != m_over) {
        m_over = inside;
        Recolor();
    }
    QLabel::mouseMoveEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event)
{
    if (m_over) {
        m_over = false;
        Recolor();
    }
    QLabel::leaveEvent(event);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left release that is still inside follows the link, so dragging off cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Follow();
    else
        QLabel::mouseReleaseEvent(event);
}
