#pragma once
// Removing files from a folder of the program's that the user can reach:
// the thumbnail folder lives among the user's pictures, and any entry in it,
// the folder itself included, may be a link into the user's own folders. A
// sweep never follows a link, at any level: every folder is opened relative
// to the one it was found in and refused when it is a link, so neither a
// link put there beforehand nor one swapped in during the sweep leads it
// out of the folder it was given. A link inside is at most removed itself;
// what it names is never touched.

#include <QString>

class DslrFolderSweep
{
public:
    enum Status {
        Swept,     // done; entries that could not be removed stay
        Missing,   // no such folder: nothing to do
        Refused,   // the folder is a link or no folder; nothing was touched
    };

    struct Result
    {
        Status status = Missing;
        QString reason;  // for Refused: what stands at the path, for the log
    };

    // Empties a folder: each regular file and each folder directly inside is
    // removed, a folder with everything in it (links in it removed as
    // links). Hidden entries, links and other kinds of entries directly
    // inside stay, and so does the folder itself.
    static Result emptyFolder(const QString& path);

    // Removes the files a program made in a folder laid out as one folder
    // per owner: in each folder directly inside whose name `isOwnerFolder`
    // accepts, every regular file whose name `isOwnFile` accepts; such a
    // folder that ends up empty goes too. Nothing else is touched.
    static Result removeOwnFiles(const QString& path, bool (*isOwnerFolder)(const QString& name),
                                 bool (*isOwnFile)(const QString& name));
};
