#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <memory>

class QMenuBar;
class QWidget;

namespace tolvine {

struct PlatformServices;

// One window kind, alive for the whole run. Its widgets exist only while it is loaded:
// load() builds them from the design, unload() destroys them, and the next load starts afresh.
// Fields of subclasses (counters, flags) outlive an unload.
class Form : public QObject
{
    Q_OBJECT

public:
    Form(PlatformServices& platform, const QString& name);
    ~Form() override;

    const QString& name() const { return name_; }
    bool isLoaded() const { return window_ != nullptr; }
    bool isVisible() const;

    void load();
    void unload();
    // Shows without waiting; the activation handler runs before this returns.
    void show();
    // Shows and waits until the window is hidden or unloaded.
    void showModal();
    void hide();

    // The window, loaded on demand without being shown.
    QWidget* window();
    // The area below the menu bar that the design's positions refer to.
    QWidget* client();

    // Outer geometry (frame included) in twips.
    QRect geometryTwips() const;
    void moveTwips(int left, int top);
    void setOuterHeightTwips(int height);
    void centreOnScreen();

    // Runs at show() and at every later real activation of the window.
    virtual void Form_Activate() {}

Q_SIGNALS:
    void loaded();
    void unloaded();
    void hidden();

protected:
    // Builds the controls from the design; called by load() before Form_Load().
    virtual void createControls() = 0;
    // Drops the subclass's pointers to controls that unload() is destroying.
    virtual void releaseControls() = 0;
    virtual void Form_Load() {}
    virtual void Form_Unload() {}

    // Sets the design's client size; the window grows by the menu bar, if any.
    void setClientSizeTwips(int width, int height);
    QMenuBar* menuBar();
    PlatformServices& platform() { return platform_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutClient();
    int decorationHeightPx() const;

    PlatformServices& platform_;
    QString name_;
    QWidget* window_ = nullptr;
    QWidget* client_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    bool activating_ = false;
    bool unloading_ = false;
};

// A window kind with its set of controls: a struct of pointers, made afresh at each load and
// dropped at each unload, with the widgets it points to.
template <class ControlsOf> class FormWith : public Form
{
public:
    using Controls = ControlsOf;
    using Form::Form;

    // The controls, loading the window first when it is not loaded.
    Controls& controls()
    {
        load();
        return *c_;
    }

protected:
    // Drops the pointers to the controls that unload() is destroying.
    void releaseControls() override { c_.reset(); }

    std::unique_ptr<Controls> c_;
};

} // namespace tolvine
