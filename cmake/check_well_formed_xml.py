"""Fails when the XML file given is not well-formed."""
import sys
import xml.etree.ElementTree

xml.etree.ElementTree.parse(sys.argv[1])
