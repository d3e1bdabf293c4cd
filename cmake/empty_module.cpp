// An object file for a module that has no sources yet.
