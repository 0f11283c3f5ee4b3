// The link between a test and the rig that runs it.
