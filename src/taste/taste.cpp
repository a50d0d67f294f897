// Taste sources and ranking live here.
