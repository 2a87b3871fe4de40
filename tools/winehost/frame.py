"""The old name of windowframe, until the soak imports windowframe."""

from .windowframe import FULLSCREEN, MAXIMISED, MINIMISED, WINDOWED, Frame, frame_of

__all__ = ["FULLSCREEN", "MAXIMISED", "MINIMISED", "WINDOWED", "Frame", "frame_of"]
