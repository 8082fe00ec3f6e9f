/*
 * Splits one text into arguments in a single pass, character by character. Blanks end the current
 * word, while quotes and backslashes add to it, so quoted and bare parts that touch become one
 * argument.
 */
#include "effects/shell_words.hpp"

namespace zt::effects {

std::expected<std::vector<std::string>, std::string> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Only a started word is stored, so a run of blanks makes no empty arguments.
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    // An opening quote starts a word too, so '' gives one empty argument.
    in_word = true;
    if (c == '\\') {
      if (i + 1 < text.size()) {
        // A backslash before a line break joins the lines, as in a shell.
        if (text[i + 1] != '\n') word += text[i + 1];
        ++i;
      }
      continue;
    }
    if (c == '\'') {
      const auto close = text.find('\'', i + 1);
      if (close == std::string_view::npos)
        return std::unexpected(std::string("unclosed quote in the arguments"));
      // Appended to what is already there: a'b c'd becomes the single word ab cd.
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
      continue;
    }
    if (c == '"') {
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        // Before any other character the backslash stays in the word along with that character.
        if (text[j] == '\\' && j + 1 < text.size() &&
            (text[j + 1] == '"' || text[j + 1] == '\\' || text[j + 1] == '$' || text[j + 1] == '`')) {
          ++j;
        }
        word += text[j];
      }
      if (j >= text.size()) return std::unexpected(std::string("unclosed quote in the arguments"));
      i = j;
      continue;
    }
    word += c;
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace zt::effects
