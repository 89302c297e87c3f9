// The example files of the sample workspace: the folder the workspace side bar shows until the user picks a
// folder of their own. Each file shows off one part of the editor (Markdown, the C++ outline and
// highlighting, JSON formatting, log search).
#pragma once

// FVSampleFile is one example file: its name inside the sample folder and its UTF-8 text (LF line ends).
struct FVSampleFile {
    const char *name;
    const char *text;
};

// kFVSampleFileCount is the number of example files.
constexpr int kFVSampleFileCount = 4;

// FVSampleWorkspaceFiles returns the table of the kFVSampleFileCount example files, in name order.
const FVSampleFile *FVSampleWorkspaceFiles();
