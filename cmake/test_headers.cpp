// The unit that makes the test programs' shared precompiled header
// (zelmor_shared_headers in zelmor.cmake).
