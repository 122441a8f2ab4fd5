#pragma once
// For a QProcess's child process modifier: the child ends with the test program, even when
// the program crashes, so that no display or peer outlives it and holds its output open.
namespace halvo::test {

void dieWithParent();

}  // namespace halvo::test
