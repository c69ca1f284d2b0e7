# Sources of the ibkr module; appended to corvax_core.
