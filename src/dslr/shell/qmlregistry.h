#pragma once

// The value types that travel between threads in queued calls.
void registerMetaTypes();

// The compiled classes the QML views create or name, each in a module named
// after its QML type in lower case, version 1.0. main() and the tests call it.
void registerQmlTypes();
