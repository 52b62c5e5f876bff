// an ordinary cache file
