// The examples of the project's README.md, for tests that check that a
// documented file reads as the README says.
#pragma once

#include <string>

// Path of README.md in the source tree the tests were built from.
std::string ReadmeFileName();

// The text of the first fenced block (between lines of ```) in the section
// under the heading `heading`: a heading line whose text, without its "#"s
// and backticks, is `heading` ("Node settings: VKTCLIENT.LIC"). Each line
// ends with "\n". Empty when the README, the heading or a block in its
// section (before the next heading) is missing.
std::string ReadmeExample(const std::string& heading);
