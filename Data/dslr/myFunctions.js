.pragma library
// Shared script functions of the views.
