/*
 * Points descriptor 2 at an unnamed temporary file until finish(), which puts the saved descriptor
 * back and returns what was written. A second finish(), or the destructor after one, returns
 * nothing.
 */
#pragma once

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

namespace merrow::test
{
// Captures whatever is written to file descriptor 2 (std::cerr and stdio alike)
// between construction and finish().
class StderrCapture
{
public:
    StderrCapture()
    {
        // Flushed first so that text buffered earlier reaches the real stderr, not the file.
        std::cerr.flush();
        std::fflush (stderr);
        file = std::tmpfile();
        saved = dup (2);
        dup2 (fileno (file), 2);
    }

    ~StderrCapture() { finish(); }

    std::string finish()
    {
        if (file == nullptr)
            return {};

        std::cerr.flush();
        std::fflush (stderr);
        dup2 (saved, 2);
        close (saved);

        std::string out;
        std::rewind (file);
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof buffer, file)) > 0;)
            out.append (buffer, n);
        std::fclose (file);
        file = nullptr;
        return out;
    }

private:
    std::FILE* file = nullptr;
    int saved = -1;
};
} // namespace merrow::test
