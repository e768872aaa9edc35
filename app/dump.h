// The process state as one JSON object, for the headless program's "dump" script line.
#pragma once

#include <string>
#include <vector>

std::string stateDumpJson(const std::vector<std::string>& notices);

// Small JSON writing helpers shared by the dump and the tools.
std::string jsonString(const std::string& text);
std::string jsonWide(const char16_t* text);
