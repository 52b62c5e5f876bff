// Demo file of the Tessaly example machine (harmless).
var endpoint = "https://glimmerbar.example/track";
