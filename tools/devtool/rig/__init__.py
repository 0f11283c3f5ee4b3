"""What Windows programs run on here: Wine, a virtual screen and virtual sound devices."""
