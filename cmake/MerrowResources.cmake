# Resources compiled into the plug-in (the panel page and the manual).
