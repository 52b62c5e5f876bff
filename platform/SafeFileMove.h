#pragma once

#include <QString>

#include <functional>
#include <memory>

// Moves a file system entry into a folder without ever following a symbolic link: both paths
// are walked component by component from "/" with O_NOFOLLOW, the rename never replaces
// anything, and across file systems the entry is copied (links copied as links) and the source
// deleted only once the whole copy is in place. An entry is moved by one request at a time: a
// second move of it, of an entry inside it or of a folder that holds it, while the first moves
// it fails, saying so. Waiting on the removal folder alone (for a free name, for the staging
// folder) holds no claim.
class SafeFileMove
{
public:
    // The claims of one request's moves. A request answered at its time limit releases those
    // it holds: another request may then move those entries, and the move of this one that
    // still waits (on a removal folder that does not answer) puts nothing in place and deletes
    // nothing after. Its later moves claim as any other.
    class ClaimGroup
    {
    public:
        // What tells one group's claims from another's.
        struct State
        {
        };

        ClaimGroup();
        // From any thread.
        void release();

        // The moves made on this thread while it lives claim for the group.
        class Scope
        {
        public:
            explicit Scope(const ClaimGroup &group);
            ~Scope();
            Scope(const Scope &) = delete;
            Scope &operator=(const Scope &) = delete;
        };

    private:
        std::shared_ptr<State> m_state;
    };

    // What the moves of a thread ask right after their rename within a file system, while they
    // still hold the entry's handles: the rename carries along whatever is mounted at or below the
    // entry in another mount namespace, which the moving thread need not see. (A copy across file
    // systems takes no mount along, so it is not asked.)
    class RenameCheck
    {
    public:
        virtual ~RenameCheck() = default;
        // Why the entry must not stay at movedTo; empty when it may. The move then renames it
        // back where it was, replacing nothing, and fails with that reason.
        virtual QString refusal(const QString &movedTo) = 0;
        // Told once the refused entry is back where it was.
        virtual void putBack() = 0;
        // The refused entry could not be put back (notPutBack says why): it stays at movedTo and
        // is made safe there. Says what was done.
        virtual QString stranded(const QString &movedTo, const QString &notPutBack) = 0;

        // The moves made on this thread while it lives are checked.
        class Scope
        {
        public:
            explicit Scope(RenameCheck &check);
            ~Scope();
            Scope(const Scope &) = delete;
            Scope &operator=(const Scope &) = delete;

        private:
            RenameCheck *m_previous;
        };
    };

    // Moves `source` into `folder` under `name`, or under the first free "<base>_<n>.<ext>"
    // when that name is taken. On success `movedTo` receives the destination path.
    static bool moveIntoFolder(const QString &source, const QString &folder, const QString &name,
                               QString *movedTo = nullptr, QString *error = nullptr);
    // A folder handle reached without following links; -1 (errno set) when that is not possible.
    // With createMissing, missing folders on the way are made (mode 0755), never through a link.
    static int openFolderNoFollow(const QString &path, bool createMissing = false);
    // Says why openFolderNoFollow() failed with `error`, of `folder` ("the folder /x"): a link
    // (or a file) in the path is the one case its refusal to follow links causes; every other
    // error (a read-only disk, a missing folder, no permission) is named as the system names it.
    static QString unreachableFolderText(const QString &folder, int error);
    // Deletes a file, a link or a whole folder tree from its parent's folder handle, reached
    // without following links; links inside are removed, never followed.
    static bool removeEntry(const QString &path, QString *error = nullptr);
    // True when an entry (a dangling link included) is at the path; links are not followed.
    static bool entryExists(const QString &path);
    // The path itself when free, else "<base>_<n>.<ext>" for n = 2, 3, ... (see FileQuarantine).
    static QString uniqueName(const QString &name,
                              const std::function<bool(const QString &)> &taken);
};
