#pragma once

#include <QObject>
#include <QString>

namespace tolvine {

// The numbered failures of the HTTP request control.
enum InetError : int
{
    kInetNoError = 0,
    kInetMalformedUrl = 35752,
    kInetTimeout = 35761,
    kInetStillExecuting = 35764,
    kInetRequestFailed = 35754,
};

struct InetResult
{
    int error = kInetNoError;
    QString text;
    bool ok() const { return error == kInetNoError; }
};

// The browser window's HTTP request control: checks that an address answers before the view
// shows it. State numbers: 1 resolving, 2 resolved, 11 error (others are not acted on).
class InetControl : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~InetControl() override = default;

    virtual InetResult setURL(const QString& url) = 0;
    // The address in the control's own form.
    virtual QString URL() const = 0;
    // Waits in a local event loop until an answer, a failure or the time-out.
    virtual InetResult OpenURL(const QString& url) = 0;
    virtual bool stillExecuting() const = 0;
    // Describes the last failed request.
    virtual QString errorText() const = 0;
    virtual void setRequestTimeout(int seconds) = 0;
    virtual int requestTimeout() const = 0;

Q_SIGNALS:
    void StateChanged(qint16 State);
};

} // namespace tolvine
