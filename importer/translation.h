// The user's language for every sentence zorv shows: the messages of the catalogue "zorv"
// (GNU gettext), their plural forms, and whole sentences with numbered places to fill, so a
// translator can put the parts in the order their language needs.
#pragma once

#include <initializer_list>
#include <string>

// Marks a message for the catalogue where it is not translated at once (a constant); tr()
// translates it where it is used.
#define N_(message) message

namespace zorv::importer {

// Takes the language of messages and the character set from the environment (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG) and finds the catalogue beside the program: <prefix>/share/locale
// once installed, the build's own locale folder in the build tree. Numbers, dates and the
// order of sorting stay "C", so no file or machine output changes with the language.
void useTranslations();

// `message` in the user's language, or itself when there is no translation.
const char* tr(const char* message);
// The form of `one`/`many` that fits `count` in the user's language.
const char* trn(const char* one, const char* many, unsigned long count);
// `pattern` with {1}, {2}, ... replaced by the arguments in that order ("{{" is a brace); a
// place without an argument stays as it is.
std::string fill(const std::string& pattern, std::initializer_list<std::string> arguments);

}  // namespace zorv::importer
