#pragma once
// What the window's tests share: a fresh folder as documents folder and profile, screenshots,
// and waiting for the GUI.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/dialogs/MessageBox.h"

namespace uitest {

// A fresh temporary folder used as DYX_DOCUMENTS and as the folder of the Qt profile; the
// previous settings come back and the folder goes when the test ends.
class CFreshStation {
public:
    CFreshStation()
    {
        char pattern[] = "/tmp/dyx-ui-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        m_Root = made;
        if (const char* old = std::getenv("DYX_DOCUMENTS"))
            m_OldDocuments = old;
        ::setenv("DYX_DOCUMENTS", Documents().c_str(), 1);
        std::filesystem::create_directories(Documents());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Profile()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(Profile()));
    }
    ~CFreshStation()
    {
        if (m_OldDocuments.empty())
            ::unsetenv("DYX_DOCUMENTS");
        else
            ::setenv("DYX_DOCUMENTS", m_OldDocuments.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(m_Root, ec);
    }
    CFreshStation(const CFreshStation&) = delete;
    CFreshStation& operator=(const CFreshStation&) = delete;

    std::string Root() const { return m_Root; }
    std::string Documents() const { return m_Root + "/documents"; }
    std::string Profile() const { return m_Root + "/profile"; }
    std::string ConfigurationFolder() const { return Documents() + "/Varrow Kelmin/Dyx/Configuration Files"; }

private:
    std::string m_Root;
    std::string m_OldDocuments;
};

// Saves a picture of the widget as the operator would see it, in the build folder's
// screenshots/; returns the file's path.
inline std::string SaveScreenshot(QWidget& widget, const std::string& name)
{
    QDir().mkpath(DYX_UI_SCREENSHOT_DIR);
    bool wasVisible = widget.isVisible();
    if (!wasVisible)
        widget.show();
    (void)QTest::qWaitForWindowExposed(&widget);
    QApplication::processEvents();
    std::string path = std::string(DYX_UI_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(path))) << path;
    if (!wasVisible)
        widget.hide();
    return path;
}

// The window with an open popup (a menu) drawn over it where the operator sees it.
inline std::string SaveScreenshotWithPopup(QWidget& window, QWidget& popup, const std::string& name)
{
    QDir().mkpath(DYX_UI_SCREENSHOT_DIR);
    QApplication::processEvents();
    QPixmap picture = window.grab();
    {
        QPainter painter(&picture);
        painter.drawPixmap(window.mapFromGlobal(popup.mapToGlobal(QPoint(0, 0))), popup.grab());
    }
    std::string path = std::string(DYX_UI_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(picture.save(QString::fromStdString(path))) << path;
    return path;
}

// The window with a message box drawn over its middle as the station shows it: the boxes the
// tests record are never shown, so the picture is made from the recorded request.
inline std::string SaveScreenshotWithBox(QWidget& window, const MessageBoxRequest& request, const std::string& name)
{
    QMessageBox box(&window);
    box.setWindowTitle(QString::fromStdString(request.m_Caption));
    box.setText(QString::fromStdString(request.m_Text));
    box.setIcon(request.m_Icon == MessageIcon::Error         ? QMessageBox::Critical
                : request.m_Icon == MessageIcon::Warning     ? QMessageBox::Warning
                : request.m_Icon == MessageIcon::Information ? QMessageBox::Information
                                                             : QMessageBox::NoIcon);
    box.setStandardButtons(request.m_Buttons == MessageButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                           : request.m_Buttons == MessageButtons::YesNo  ? QMessageBox::Yes | QMessageBox::No
                                                                         : QMessageBox::Ok);
    // Shown, the box lays its text out (wrapping a long one) as exec() would.
    box.show();
    (void)QTest::qWaitForWindowExposed(&box);
    QApplication::processEvents();
    QPixmap picture = window.grab();
    const QPixmap boxPicture = box.grab();
    box.hide();
    {
        QPainter painter(&picture);
        const QPoint at((picture.width() - boxPicture.width()) / 2, (picture.height() - boxPicture.height()) / 2);
        painter.fillRect(QRect(at, boxPicture.size()).adjusted(-1, -1, 1, 1), Qt::darkGray);
        painter.drawPixmap(at, boxPicture);
    }
    QDir().mkpath(DYX_UI_SCREENSHOT_DIR);
    std::string path = std::string(DYX_UI_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(picture.save(QString::fromStdString(path))) << path;
    return path;
}

// Runs the GUI's events until the condition holds or about five seconds pass (a bound for a
// broken test, not a speed assertion).
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

// Runs `act` on the GUI thread as soon as a modal window of type T is open: the window runs
// its own event loop, inside which the test acts.
template <class T>
void WhenModalOpens(std::function<void(T*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(window);
        }
    });
    timer->start();
}

// Acts on every modal window of type T that opens while the object lives: a window that
// never opens leaves nothing behind for the next test.
template <class T>
class CWhenModal {
public:
    explicit CWhenModal(std::function<void(T*)> act)
    {
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, [this, act] {
            if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
                if (window == m_Last)
                    return;
                m_Last = window;
                ++m_Count;
                act(window);
            }
        });
        m_Timer.start();
    }
    int Count() const { return m_Count; }

private:
    QTimer m_Timer;
    T* m_Last = nullptr;
    int m_Count = 0;
};

}  // namespace uitest
