#include "base/ftp/pageput.h"

#include "base/ftp/remotenames.h"

namespace tolvine {

namespace {

FtpStatus stoppedStatus()
{
    return {FtpError::None, QStringLiteral("The transfer was stopped."), true};
}

class PagePut
{
public:
    PagePut(PutSteps& steps, const QString& target, ServerKnowledge& known)
        : s_(steps), target_(target), k_(known)
    {
    }

    FtpStatus run();

private:
    // Our own leftovers go; says whether the page is there.
    void look();
    FtpStatus first();
    FtpStatus renamed();
    FtpStatus overNoOverwrite(const QString& temp);
    FtpStatus inPlace();
    FtpStatus checkedInPlace(const QString& temp);
    FtpStatus writeInPlace(bool pageGone);
    // A copy of ours that failed or is not needed; false when it stays on the server.
    bool drop(const QString& temp);

    // A temporary name for this upload: a leftover the server would not delete, which the
    // upload then writes over and renames away, or a new one.
    QString tempName(bool dotted);
    bool isLeftover(const QString& name) const;

    PutSteps& s_;
    const QString target_;
    ServerKnowledge& k_;
    bool pageThere_ = true; // unless a listing says otherwise
    bool litter_ = false;   // something of ours may be left on the server
    QStringList stuck_;     // leftovers of ours the server did not delete
};

FtpStatus PagePut::run()
{
    // A known server that the last upload left clean needs no listing.
    const bool known = k_.clean && k_.plan != UploadPlan::Unknown;
    k_.clean = false;
    if (!known)
        look();
    if (s_.stopAsked())
        return stoppedStatus();
    if (!pageThere_)
        return first();
    if (k_.plan == UploadPlan::Unknown) {
        // Asked once per destination, then kept.
        QString why;
        const PutSteps::Probe probe = s_.probeRename(target_, &why);
        if (s_.stopAsked())
            return stoppedStatus();
        if (probe == PutSteps::Probe::Failed)
            return FtpStatus::failure(FtpError::TransferFailed,
                                      QStringLiteral("Unable to send %1: %2").arg(target_, why));
        k_.plan = probe == PutSteps::Probe::Allowed ? UploadPlan::Rename : UploadPlan::Direct;
        // A copy that shows the page fits is sent only where it can be deleted again.
        if (k_.plan == UploadPlan::Direct)
            k_.deletesRefused = !s_.deletesAllowed(temporaryName(target_, false));
    }
    const FtpStatus status = k_.writesInPlace() ? inPlace() : renamed();
    k_.clean = !litter_;
    return status;
}

void PagePut::look()
{
    QStringList names;
    if (!s_.listNames(&names)) {
        litter_ = true; // not known
        return;
    }
    pageThere_ = names.contains(target_);
    for (const QString& name : std::as_const(names)) {
        if (isLeftover(name) && s_.remove(name) != PutSteps::Removed::Done) {
            litter_ = true;
            if (isTemporaryName(name, target_))
                stuck_ << name;
        }
    }
}

// Ours, or what a server made of ours: proftpd's HiddenStores keeps an upload as
// ".in.NAME." until it is complete, and a killed session leaves it.
bool PagePut::isLeftover(const QString& name) const
{
    if (isTemporaryName(name, target_))
        return true;
    if (!name.startsWith(QLatin1String(".in.")) || !name.endsWith(QLatin1Char('.')))
        return false;
    const QString inner = name.mid(4, name.size() - 5);
    return inner == target_ || isTemporaryName(inner, target_);
}

QString PagePut::tempName(bool dotted)
{
    for (qsizetype i = 0; i < stuck_.size(); ++i) {
        if (stuck_.at(i).startsWith(QLatin1Char('.')) == dotted) {
            const QString reused = stuck_.takeAt(i);
            // It goes with this upload's rename; anything else stuck stays.
            litter_ = !stuck_.isEmpty();
            return reused;
        }
    }
    return temporaryName(target_, dotted);
}

// No page yet, so none to lose: it goes in place, and a cut copy is taken away again.
FtpStatus PagePut::first()
{
    PutSteps::Stored how = PutSteps::Stored::Done;
    FtpStatus s = s_.store(target_, &how);
    if (how == PutSteps::Stored::Done) {
        k_.clean = !litter_;
        return s;
    }
    if (how == PutSteps::Stored::Broken) {
        if (s_.remove(target_) == PutSteps::Removed::Done)
            s.cutCopyRemoved = true;
        else
            s.targetMayBeIncomplete = true;
    }
    return s;
}

bool PagePut::drop(const QString& temp)
{
    if (s_.remove(temp) == PutSteps::Removed::Done)
        return true;
    litter_ = true;
    return false;
}

FtpStatus lostConnection(const QString& target)
{
    return FtpStatus::failure(
        FtpError::TransferFailed,
        QStringLiteral("Unable to send %1: the server stopped answering").arg(target));
}

FtpStatus PagePut::renamed()
{
    for (;;) {
        const QString temp = tempName(k_.plan == UploadPlan::Rename);
        PutSteps::Stored how = PutSteps::Stored::Done;
        const FtpStatus status = s_.store(temp, &how);
        if (how == PutSteps::Stored::Refused && k_.plan == UploadPlan::Rename) {
            // Names with a leading dot refused: nothing was stored, try a plain one.
            k_.plan = UploadPlan::RenamePlainTemp;
            continue;
        }
        if (how == PutSteps::Stored::Refused) {
            // No new name may be made here: nothing to check the fit with.
            k_.plan = UploadPlan::DirectOnly;
            return writeInPlace(false);
        }
        if (how != PutSteps::Stored::Done) {
            drop(temp);
            return status;
        }
        if (s_.stopAsked()) {
            drop(temp);
            return stoppedStatus();
        }
        switch (s_.rename(temp, target_)) {
        case PutSteps::Renamed::Done:
            return status;
        case PutSteps::Renamed::FromRefused:
            // Renames refused: the copy has shown that the page fits.
            k_.plan = UploadPlan::Direct;
            return checkedInPlace(temp);
        case PutSteps::Renamed::Failed:
            litter_ = true;
            return lostConnection(target_);
        case PutSteps::Renamed::ToRefused:
            break;
        }
        return overNoOverwrite(temp);
    }
}

// Some servers rename nothing over an existing file: the page is removed first, but only once
// the whole new copy is known to be there still (another upload's clean-up may have taken it).
FtpStatus PagePut::overNoOverwrite(const QString& temp)
{
    if (!s_.exists(temp)) {
        litter_ = true; // not known where it went
        return FtpStatus::failure(
            FtpError::TransferFailed,
            QStringLiteral("Unable to send %1: the new copy %2 was gone before it could be "
                           "renamed (another upload may have removed it)")
                .arg(target_, temp));
    }
    const PutSteps::Removed removed = s_.remove(target_);
    if (removed == PutSteps::Removed::Failed) {
        litter_ = true;
        return lostConnection(target_);
    }
    if (removed == PutSteps::Removed::Refused) {
        // No rename goes through: the copy has shown that the page fits, and goes.
        k_.plan = UploadPlan::DirectOnly;
        return checkedInPlace(temp);
    }
    if (s_.rename(temp, target_) == PutSteps::Renamed::Done)
        return FtpStatus::success();
    drop(temp);
    k_.plan = UploadPlan::DirectOnly;
    return writeInPlace(true);
}

// Renames refused: a copy under a temporary name shows first that the page fits (a full disk,
// a quota or a size limit then leaves the live page whole), and is deleted before the page is
// written in place.
FtpStatus PagePut::inPlace()
{
    if (k_.deletesRefused)
        return checkedInPlace({});
    const QString temp = tempName(false);
    PutSteps::Stored how = PutSteps::Stored::Done;
    const FtpStatus fits = s_.store(temp, &how);
    if (how == PutSteps::Stored::Refused)
        return writeInPlace(false); // no new name may be made here: nothing to check with
    if (how != PutSteps::Stored::Done) {
        drop(temp);
        return fits;
    }
    return checkedInPlace(temp);
}

// The page fits (temp, when given, holds the whole new copy): the copy goes, then the page is
// written in place.
FtpStatus PagePut::checkedInPlace(const QString& temp)
{
    const PutSteps::Removed removed = temp.isEmpty() ? PutSteps::Removed::Done : s_.remove(temp);
    if (removed == PutSteps::Removed::Failed) {
        litter_ = true;
        return lostConnection(target_);
    }
    if (removed == PutSteps::Removed::Refused) {
        k_.deletesRefused = true;
        litter_ = true;
        s_.notice(QStringLiteral("the server refuses to delete %1, the copy that showed that %2 "
                                 "fits; remove it by hand")
                      .arg(temp, target_));
    }
    if (s_.stopAsked())
        return stoppedStatus();
    if (k_.deletesRefused)
        s_.notice(QStringLiteral("the server renames and deletes nothing here: %1 is written in "
                                 "place, and a break would leave it cut short")
                      .arg(target_));
    return writeInPlace(false);
}

// Once the server has started on it, the file may be cut short.
FtpStatus PagePut::writeInPlace(bool pageGone)
{
    PutSteps::Stored how = PutSteps::Stored::Done;
    FtpStatus s = s_.store(target_, &how);
    if (how == PutSteps::Stored::Broken || (how != PutSteps::Stored::Done && pageGone))
        s.targetMayBeIncomplete = true;
    return s;
}

} // namespace

FtpStatus putPage(PutSteps& steps, const QString& target, ServerKnowledge& known)
{
    return PagePut(steps, target, known).run();
}

} // namespace tolvine
