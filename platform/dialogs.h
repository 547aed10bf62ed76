// Inside the dialogs of platform.h: the state of a file dialog and the steps
// a user takes in it (walk folders, pick a file type, select, accept,
// cancel), kept apart from the drawing so that tests drive them without a
// window. Tests also answer the dialog waiting at the front of the queue here,
// as a user would in a later frame.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"

enum class FileDialogKind { Open, OpenMany, Save, Folder };

struct FileDialogEntry {
    std::string name;
    bool folder = false;
};

struct FileDialogState {
    FileDialogKind kind = FileDialogKind::Open;
    FileFilters filters;
    int filterRow = 0;  // 0-based row of `filters`
    std::string defaultExtension;
    std::filesystem::path folder;          // the folder shown
    std::string location;                  // the location field: the folder, or what was typed
    std::vector<FileDialogEntry> entries;  // folders, then the files the row lets through
    bool listFailed = false;               // the folder could not be read
    std::vector<int> selected;             // indexes into entries, in click order
    int anchor = -1;                       // where a Shift range starts
    std::string name;                      // the file name field
    std::string message;                   // why the last accept did not finish
    bool askOverwrite = false;             // save: waiting for the overwrite question
    std::filesystem::path chosen;          // save: the path that question is about
};

// What an accept did: nothing more to do (the dialog stays, perhaps in
// another folder or with a message), or finished with these paths and the
// 1-based file-type row.
struct FileDialogAnswer {
    bool done = false;
    std::vector<std::filesystem::path> paths;
    int row = 1;
};

// Whether a file name passes a pattern list such as "*.png;*.jpg" (ASCII
// case-insensitive; "*" and "?" wildcards; "*.*" passes every name).
bool matchesFilter(const std::string& fileName, const std::string& patterns);

// Shows `folder`: lists it again, clears the selection and the message.
void dialogOpenFolder(FileDialogState& d, const std::filesystem::path& folder);
// Goes to the folder typed into the location field (relative to the shown
// one). False, with a message and the shown folder kept, when no such folder
// exists; accepting the dialog applies the typed location first.
bool dialogApplyLocation(FileDialogState& d);
void dialogGoUp(FileDialogState& d);
// Chooses the 0-based file-type row; a save dialog's name follows the row's
// extension when it had the old row's.
void dialogSetFilter(FileDialogState& d, int row);
// A click on entry i (additive: Ctrl, range: Shift; both only where many
// files may be chosen). Selected files are written into the name field.
void dialogClick(FileDialogState& d, int index, bool additive, bool range);
// A double click: a folder is opened, a file is chosen and accepted.
FileDialogAnswer dialogDoubleClick(FileDialogState& d, int index);
// The OK button (or Enter).
FileDialogAnswer dialogAccept(FileDialogState& d);
// The answer to the save dialog's overwrite question.
FileDialogAnswer dialogConfirmOverwrite(FileDialogState& d, bool ok);

// The dialog queue, for tests. Each call acts on the dialog at the front and
// runs its callback at once; false when the front is not of that kind.
FileDialogState* activeFileDialog();
const std::string* activeQuestion();
bool answerQuestion(bool ok);
// Accepts the front file dialog as its OK button does (it may stay open).
bool acceptFileDialog();
bool cancelDialog();
// Drops every waiting dialog without answering (at shutdown).
void discardDialogs();
// Where the next file dialog starts when its caller names no folder (the
// folder of the last file chosen otherwise, or the working folder).
void setDialogStartFolder(const std::filesystem::path& folder);
