// The HTTP response reader of the update check.
