// The one source of the target that builds the test programs' precompiled
// header; the header itself is all it has to compile.
