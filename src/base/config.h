// The configuration file "TAVRIN.conf": its settings are added to the option
// maps without overriding the command line.
#ifndef TAVRIN_BASE_CONFIG_H
#define TAVRIN_BASE_CONFIG_H

#include <string>

extern const char* const TAVRIN_CONF_FILENAME;
extern const char* const TAVRIN_PID_FILENAME;

/** Adds the settings of the configuration file `confPath` (resolved with
 *  GetConfigFile) to the option maps; a name already in mapArgs keeps its value.
 *  A missing file is silently skipped. A line that is no setting, section,
 *  comment or blank throws the reader's error (derived from std::exception). */
void ReadConfigFile(const std::string& confPath);

/** The message shown when the configuration file cannot be parsed, given the
 *  reader's error text. */
std::string ConfigFileErrorMessage(const std::string& strReaderError);

#endif
