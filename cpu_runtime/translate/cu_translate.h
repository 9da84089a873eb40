// The source translation that lets a CUDA program's .cu files build unchanged on the CPU backend:
// launch chevrons become calls of the stand-in's launch, `extern __shared__` arrays become the
// block's dynamic shared memory, and every other byte of the file is kept where it was, so line
// numbers do not move. It works on tokens (comments, string, character and raw-string literals,
// preprocessor lines and line continuations are known as such), never on regular expressions.
#ifndef ZUVEDEVU3_CU_TRANSLATE_H
#define ZUVEDEVU3_CU_TRANSLATE_H

#include <string>
#include <vector>

namespace zuvedevu3_translate {

// A fault found in the source (a launch whose chevrons never close, say), with its 1-based line
// and column, reported as a compiler would: file:line:column: error: message.
struct diagnostic {
    int line;
    int column;
    std::string message;
};

struct result {
    std::string text;                        // the translated source, line for line
    std::vector<std::string> local_includes; // names of #include "..." directives, in order
    std::vector<diagnostic> errors;
};

// Translates one file's text. The result has as many lines as the input: each launch and each
// `extern __shared__` declaration is rewritten within the lines it occupied.
result translate(const std::string &source);

} // namespace zuvedevu3_translate

#endif
