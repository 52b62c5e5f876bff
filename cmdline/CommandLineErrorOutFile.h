#pragma once

#include <QString>

// The error-output file: the command line appends its error lines there, time-stamped, while
// error output is on. It is the error log that "errorout -errlog" set, else "VOSK-ERROUT.TXT" in
// the product's data folder.
class CommandLineErrorOutFile
{
public:
    // The file lines go to, with its folder made when missing (a failure is only logged).
    static QString errorOutputFilePath();
    // The same, making nothing.
    static QString filePath();
    // "VOSK-ERROUT.TXT" in the product's data folder.
    static QString defaultFilePath();
    // Appends "<stamp> : <text>\n"; appends from several threads never interleave. Only a
    // regular file is written, never through a link on the way, never blocking; false with why
    // otherwise (the caller reports it, never as an error line, which would come back here).
    static bool writeErrorOutput(const QString &text, QString *why = nullptr);
    static void writeErrorOutputFormat(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(1, 2);
    // Local time as "yyyy-MM-dd HH:mm:ss".
    static QString dateTimeStamp();
    // When the file exists: the desktop opens it with its default application, or opens the
    // folder that holds it. True when the desktop took the request; a later refusal is logged.
    static bool openErrorOutputFile();
    static bool revealErrorOutputFile();
    // Removes the file (a link there is removed, never followed, nor one on the way); true when
    // it is gone or was never there, else false with why.
    static bool deleteErrorOutputFile(QString *why);

    static constexpr const char *fileName = "VOSK-ERROUT.TXT";
};
