#pragma once

#include "base/ftp/curlftplisting.h"
#include "base/ftp/curlhandle.h"
#include "base/ftp/ftpcontrol.h"
#include "base/ftp/ftphost.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tolvine {

struct Config;

// The FTP control on libcurl. One easy handle (and its own multi handle, which keeps the
// connection) per session, so the server sees one login however many calls follow. Calls
// block the caller's thread; while they wait, windows repaint, and during a transfer all
// pending events run, so a cancel click gets through.
class CurlFtpControl final : public FtpControl
{
    Q_OBJECT

public:
    struct Timeouts
    {
        int connectSeconds = 30;  // TCP connect, TLS handshake, greeting
        int responseSeconds = 30; // any one server reply
        int lowSpeedSeconds = 60; // a transfer that moves nothing this long fails
    };

    explicit CurlFtpControl(const Config& settings, QObject* parent = nullptr);
    // caBundle: extra certificate authorities (PEM) trusted for TLS; empty for the system's.
    explicit CurlFtpControl(const QString& caBundle = {}, QObject* parent = nullptr);
    ~CurlFtpControl() override;

    // SFTP: the known hosts file (empty: ~/.ssh/known_hosts) and the private key to log in with
    // (empty: the first of ~/.ssh/id_ed25519, id_ecdsa, id_rsa that exists).
    void setSshFiles(const QString& knownHosts, const QString& keyFile);

    void setTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }

    void setRemoteHost(const QString& host) override { remoteHost_ = host; }
    void setLoginUser(const QString& user) override { user_ = user; }
    void setLoginPassword(const QString& password) override;

    FtpStatus Connect() override;
    void Disconnect() override;
    bool isConnected() const override { return connected_; }

    QString workingDirectory() override;
    FtpStatus setWorkingDirectory(const QString& path) override;

    void setBinaryTransfer(bool binary) override { binary_ = binary; }
    void setOptionFlag(bool flag) override { optionFlag_ = flag; }
    void setLocalFile(const QString& path) override { localFile_ = path; }
    void setRemoteFile(const QString& name) override { remoteFile_ = name; }
    FtpStatus GetFile() override;
    FtpStatus PutFile() override;
    bool setUploadSource(UploadSource* source) override
    {
        source_ = source;
        return true;
    }
    ServerKnowledge serverKnowledge() const override;
    void setServerKnowledge(const ServerKnowledge& known) override;
    void setCancelTransfer(bool cancel) override { cancel_ = cancel; }
    bool statusFlag() const override { return connected_; }

    FtpStatus DeleteFile(const QString& name) override;
    FtpStatus MakeDirectory(const QString& name) override;
    FtpStatus RemoveDirectory(const QString& name) override;
    FtpStatus ListDirectory(const QString& pattern) override;

    // Whether the server offers MLSD (asked at the first listing, which then uses it
    // instead of LIST).
    bool usesMlsd() const { return mlsd_; }

    // A directory path made absolute against base, with "." and ".." resolved.
    static QString resolvePath(const QString& base, const QString& path);
    // Whether a name may be sent to the server: no control characters.
    static bool isSendableName(const QString& name);

private:
    struct Request;
    struct Result;
    class Guard;
    class Steps;

    // What a request's options point at while it runs.
    struct Held
    {
        char errors[CURL_ERROR_SIZE] = {};
        QByteArray user;
        QByteArray caBundle;
        QByteArray knownHosts;
        QByteArray keyFile;
        CurlSlist quote;
        CurlSlist preQuote;
        CurlSlist postQuote;
    };
    Result perform(Request& request);
    void setUp(Request& request, Held& held);
    Result drive(Request& request);
    // The turns of the request loop until libcurl is done, a stop, or the upload gives up.
    CURLMcode turn(Request& request);
    void collect(const Request& request, Held& held, Result& result);
    bool stopAsked(const Request& request) const;
    void pumpEvents();
    void emitProgress();
    void closeSession();
    FtpStatus requireSession() const;
    FtpStatus commandInDirectory(const QString& name, const QByteArray& verb,
                                 const QString& failure);
    // Uploads LocalFile as remoteName, then sends the commands in then (thenFailed: they
    // were refused after a complete upload).
    // refused: the server said no to STOR itself, so nothing was written.
    // started: the server had begun on the file (it asked for data).
    FtpStatus runUpload(const QString& remoteName, const QList<QByteArray>& then, bool* thenFailed,
                        bool* refused = nullptr, bool* started = nullptr);
    bool quietCommand(const QByteArray& command);
    // The names in the working directory, hidden ones too; false when it can't be listed.
    bool listNames(QStringList* names);
    QString planKey() const;
    QString replyText(const Request& r, long code) const;
    QByteArray directoryUrl(const QString& dir) const;
    QByteArray fileUrl(const QString& name) const;
    // A listing of the working directory, its bytes gathered into *listing.
    Request listRequest(QByteArray* listing) const;
    // Commands sent in the working directory, with no transfer.
    Request commandRequest(const QList<QByteArray>& commands) const;
    QByteArray remotePath(const QString& name) const;
    void wipePassword();

    static size_t writeCallback(char* data, size_t size, size_t count, void* self);
    static size_t readCallback(char* data, size_t size, size_t count, void* self);
    static size_t headerCallback(char* data, size_t size, size_t count, void* self);
    static int progressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow,
                                curl_off_t ultotal, curl_off_t ulnow);
    static curl_socket_t openSocketCallback(void* self, curlsocktype purpose,
                                            struct curl_sockaddr* address);
    static int closeSocketCallback(void* self, curl_socket_t socket);
    static int socketCallback(void* self, curl_socket_t socket, curlsocktype purpose);
    // Upload turns of the request loop: the wait for the socket to drain, and the low-speed
    // limit that counts what the server acknowledges. False: give up.
    bool watchUpload(Request& request);
    // Ends the connection under libcurl (SFTP stops: its goodbye would wait on the server).
    void cutConnection();

    QString caBundle_;
    QString knownHosts_;
    QString keyFile_;
    Timeouts timeouts_;

    QString remoteHost_;
    QString user_;
    // Kept for the life of the control, never shown: the transfer window's cancel recovery
    // disconnects and connects again with it. Wiped when replaced and on destruction.
    QString password_;
    bool binary_ = true;
    bool optionFlag_ = false;
    QString localFile_;
    UploadSource* source_ = nullptr;
    QString remoteFile_;

    FtpHost host_;
    CurlMulti multi_;
    CurlEasy easy_;
    bool connected_ = false;
    bool connectionAlive_ = false;
    bool mlsd_ = false;
    bool featuresKnown_ = false;
    QString workingDir_;
    // What PutFile learned, by planKey().
    QHash<QString, ServerKnowledge> known_;
    // The control connection's socket (plain FTP), where a reply the server sent while
    // libcurl was busy on the data connection can still be read before it closes.
    curl_socket_t controlSocket_ = CURL_SOCKET_BAD;

    bool busy_ = false;
    bool disconnectAfterCall_ = false;
    bool cancel_ = false;

    // State of the request in flight.
    Request* current_ = nullptr;
    curl_socket_t dataSocket_ = CURL_SOCKET_BAD; // the last socket the request opened
    QElapsedTimer pumpClock_;
    qint64 lastEmitted_ = -1;
};

} // namespace tolvine
