// Temporary stub: replaced when the module lands.
